// The data watchpoint and trace unit's cycle counter and the debug
// exception and monitor control register, at their ARMv7-M addresses.
struct DWT_Type {
  volatile uint32_t CTRL;
  volatile uint32_t CYCCNT;
};
struct CoreDebug_Type {
  volatile uint32_t DHCSR;
  volatile uint32_t DCRSR;
  volatile uint32_t DCRDR;
  volatile uint32_t DEMCR;
};
#define DWT ((DWT_Type*)0xE0001000UL)
#define CoreDebug ((CoreDebug_Type*)0xE000EDF0UL)

// The memory protection unit and the system control block (ARMv7-M, B3.2
// and B3.5), with the FPU's context control and the coprocessor access
// registers next to them.
struct MPU_Type {
  volatile uint32_t TYPE;
  volatile uint32_t CTRL;
  volatile uint32_t RNR;
  volatile uint32_t RBAR;
  volatile uint32_t RASR;
};
struct SCB_Type {
  volatile uint32_t CPUID;
  volatile uint32_t ICSR;
  volatile uint32_t VTOR;
  volatile uint32_t AIRCR;
  volatile uint32_t SCR;
  volatile uint32_t CCR;
  volatile uint8_t SHP[12];  // system handlers 4 to 15
  volatile uint32_t SHCSR;
  volatile uint32_t CFSR;
  volatile uint32_t HFSR;
  volatile uint32_t DFSR;
  volatile uint32_t MMFAR;
  volatile uint32_t BFAR;
  volatile uint32_t AFSR;
  uint32_t RESERVED0[18];
  volatile uint32_t CPACR;
};
struct FPU_Type {
  uint32_t RESERVED0;
  volatile uint32_t FPCCR;
  volatile uint32_t FPCAR;
  volatile uint32_t FPDSCR;
};
#define MPU ((MPU_Type*)0xE000ED90UL)
#define SCB ((SCB_Type*)0xE000ED00UL)
#define FPU ((FPU_Type*)0xE000EF30UL)

// SHP indices of the handlers the kernel sets.
inline constexpr int kShpSvCall = 11 - 4;
inline constexpr int kShpPendSv = 14 - 4;
inline constexpr int kShpSysTick = 15 - 4;
#define SCB_ICSR_PENDSVSET_Msk (1UL << 28)
#define SCB_ICSR_PENDSVCLR_Msk (1UL << 27)
#define SCB_ICSR_PENDSTSET_Msk (1UL << 26)
#define SCB_CCR_STKALIGN_Msk (1UL << 9)
#define SCB_CPACR_CP10_CP11_FULL (0xFUL << 20)
#define FPU_FPCCR_ASPEN_Msk (1UL << 31)
#define FPU_FPCCR_LSPEN_Msk (1UL << 30)

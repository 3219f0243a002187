// bxCAN1: control and status, the three transmit and two receive
// mailboxes at 0x180, the filter registers at 0x200.
struct CAN_TxMailBox_TypeDef {
  volatile uint32_t TIR;
  volatile uint32_t TDTR;
  volatile uint32_t TDLR;
  volatile uint32_t TDHR;
};
struct CAN_FIFOMailBox_TypeDef {
  volatile uint32_t RIR;
  volatile uint32_t RDTR;
  volatile uint32_t RDLR;
  volatile uint32_t RDHR;
};
struct CAN_FilterRegister_TypeDef {
  volatile uint32_t FR1;
  volatile uint32_t FR2;
};
struct CAN_TypeDef {
  volatile uint32_t MCR;
  volatile uint32_t MSR;
  volatile uint32_t TSR;
  volatile uint32_t RF0R;
  volatile uint32_t RF1R;
  volatile uint32_t IER;
  volatile uint32_t ESR;
  volatile uint32_t BTR;
  // BTR ends at 0x20, and 88 words (0x160 bytes) of padding bring the mailboxes to 0x180. A wrong
  // count here would shift every later register.
  uint32_t RESERVED0[88];
  CAN_TxMailBox_TypeDef sTxMailBox[3];
  CAN_FIFOMailBox_TypeDef sFIFOMailBox[2];
  // The five mailboxes take 0x50 bytes and end at 0x1D0; twelve words then lead to FMR at 0x200.
  uint32_t RESERVED1[12];
  volatile uint32_t FMR;
  volatile uint32_t FM1R;
  uint32_t RESERVED2;
  volatile uint32_t FS1R;
  uint32_t RESERVED3;
  volatile uint32_t FFA1R;
  uint32_t RESERVED4;
  volatile uint32_t FA1R;
  uint32_t RESERVED5[8];
  // CAN_FILTER_BANKS must be a constant defined before this point. As the last member, the array
  // can change length without moving any other register.
  CAN_FilterRegister_TypeDef sFilterRegister[CAN_FILTER_BANKS];
};
#define CAN1 ((CAN_TypeDef*)0x40006400UL)

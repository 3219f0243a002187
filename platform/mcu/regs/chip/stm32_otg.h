// USB OTG FS at 0x50000000: global registers, device registers at 0x800,
// IN endpoints at 0x900 and OUT endpoints at 0xB00 (0x20 apart), the power
// and clock gating register at 0xE00, and the FIFO windows, 4 KB each,
// from 0x1000.
struct stm32_otg_in_endpoint_t {
  volatile uint32_t DIEPCTL;
  uint32_t RESERVED0;
  volatile uint32_t DIEPINT;
  uint32_t RESERVED1;
  volatile uint32_t DIEPTSIZ;
  uint32_t RESERVED2;
  volatile uint32_t DTXFSTS;
  uint32_t RESERVED3;
};
struct stm32_otg_out_endpoint_t {
  volatile uint32_t DOEPCTL;
  uint32_t RESERVED0;
  volatile uint32_t DOEPINT;
  uint32_t RESERVED1;
  volatile uint32_t DOEPTSIZ;
  uint32_t RESERVED2[3];
};
// FIFO[n] is the first word of window n; any word of it reaches the FIFO.
struct stm32_otg_fifo_windows_t {
  volatile uint32_t& operator[](unsigned n) { return window[n][0]; }
  volatile uint32_t window[4][1024];
};
struct stm32_otg_t {
  volatile uint32_t GOTGCTL;
  volatile uint32_t GOTGINT;
  volatile uint32_t GAHBCFG;
  volatile uint32_t GUSBCFG;
  volatile uint32_t GRSTCTL;
  volatile uint32_t GINTSTS;
  volatile uint32_t GINTMSK;
  volatile uint32_t GRXSTSR;
  volatile uint32_t GRXSTSP;
  volatile uint32_t GRXFSIZ;
  volatile uint32_t DIEPTXF0;
  volatile uint32_t HNPTXSTS;
  uint32_t RESERVED0[2];
  volatile uint32_t GCCFG;
  volatile uint32_t CID;
  uint32_t RESERVED1[48];
  volatile uint32_t HPTXFSIZ;
  volatile uint32_t DIEPTXF[3];  // endpoints 1 to 3
  uint32_t RESERVED2[444];
  volatile uint32_t DCFG;
  volatile uint32_t DCTL;
  volatile uint32_t DSTS;
  uint32_t RESERVED3;
  volatile uint32_t DIEPMSK;
  volatile uint32_t DOEPMSK;
  volatile uint32_t DAINT;
  volatile uint32_t DAINTMSK;
  uint32_t RESERVED4[2];
  volatile uint32_t DVBUSDIS;
  volatile uint32_t DVBUSPULSE;
  uint32_t RESERVED5;
  volatile uint32_t DIEPEMPMSK;
  uint32_t RESERVED6[50];
  stm32_otg_in_endpoint_t ie[4];
  uint32_t RESERVED7[96];
  stm32_otg_out_endpoint_t oe[4];
  uint32_t RESERVED8[160];
  volatile uint32_t PCGCCTL;
  uint32_t RESERVED9[127];
  stm32_otg_fifo_windows_t FIFO;
};
#define OTG_FS ((stm32_otg_t*)0x50000000UL)

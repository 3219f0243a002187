// Kernel configuration of the tarlo2 firmware: 1 kHz tick, 20-tick round
// robin, statistics and every debug check on.
#pragma once

#define CH_CFG_ST_RESOLUTION 32
#define CH_CFG_ST_FREQUENCY 1000
#define CH_CFG_TIME_QUANTUM 20
#define CH_CFG_USE_REGISTRY TRUE
#define CH_CFG_USE_WAITEXIT TRUE
#define CH_CFG_USE_SEMAPHORES TRUE
#define CH_CFG_USE_MUTEXES TRUE
#define CH_CFG_USE_CONDVARS TRUE
#define CH_CFG_USE_CONDVARS_TIMEOUT TRUE
#define CH_CFG_USE_EVENTS TRUE
#define CH_CFG_USE_EVENTS_TIMEOUT TRUE
#define CH_CFG_USE_MAILBOXES TRUE
#define CH_CFG_USE_MEMCORE TRUE
#define CH_CFG_USE_HEAP TRUE
#define CH_CFG_USE_DYNAMIC TRUE
#define CH_CFG_USE_TM TRUE
#define CH_DBG_STATISTICS TRUE
#define CH_DBG_SYSTEM_STATE_CHECK TRUE
#define CH_DBG_ENABLE_CHECKS TRUE
#define CH_DBG_ENABLE_ASSERTS TRUE

// Size of the memory the core allocator hands out (what the linker leaves
// between the end of static data and the top of RAM on the target).
#define CH_CFG_MEMCORE_SIZE (64 * 1024)

// Called by chSysHalt with interrupts disabled, before the core stops.
#define CH_CFG_SYSTEM_HALT_HOOK(reason) \
  do {                                  \
    if (panic_handler) panic_handler(reason); \
  } while (0)

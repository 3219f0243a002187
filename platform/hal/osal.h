// The HAL's operating-system layer: the kernel under other names, with the
// kernel's checks (a failed check halts with the checking function's name).
#pragma once

#include "ch.h"

#define osalDbgCheck(c) chDbgCheck(c)
#define osalDbgAssert(c, remark) chDbgAssert(c, remark)
#define osalDbgCheckClassI() chDbgCheckClassI()
#define osalDbgCheckClassS() chDbgCheckClassS()
#define osalSysLock() chSysLock()
#define osalSysUnlock() chSysUnlock()
#define osalSysLockFromISR() chSysLockFromISR()
#define osalSysUnlockFromISR() chSysUnlockFromISR()
#define osalSysHalt(r) chSysHalt(r)
#define osalOsRescheduleS() chSchRescheduleS()
#define osalThreadSleepMilliseconds(ms) chThdSleepMilliseconds(ms)
#define osalThreadSleep(t) chThdSleep(t)
#define osalThreadSuspendS(trp) chThdSuspendS(trp)
#define osalThreadSuspendTimeoutS(trp, t) chThdSuspendTimeoutS(trp, t)
#define osalThreadResumeI(trp, msg) chThdResumeI(trp, msg)
#define osalThreadResumeS(trp, msg) chThdResumeS(trp, msg)
#define osalThreadQueueObjectInit(q) chThdQueueObjectInit(q)
#define osalThreadEnqueueTimeoutS(q, t) chThdEnqueueTimeoutS(q, t)
#define osalThreadDequeueNextI(q, msg) chThdDequeueNextI(q, msg)
#define osalThreadDequeueAllI(q, msg) chThdDequeueAllI(q, msg)
#define osalEventBroadcastFlagsI(esp, f) chEvtBroadcastFlagsI(esp, f)
#define osalEventObjectInit(esp) chEvtObjectInit(esp)
#define osalMutexObjectInit(mp) chMtxObjectInit(mp)
#define osalMutexLock(mp) chMtxLock(mp)
#define osalMutexUnlock(mp) chMtxUnlock(mp)
#define osalOsGetSystemTimeX() chVTGetSystemTimeX()
#define OSAL_MS2ST(ms) MS2ST(ms)

// Interrupt handlers: C functions named after their vector. The core's
// exception entry and return run the kernel's prologue and epilogue.
#define OSAL_IRQ_HANDLER(id) extern "C" void id(void)
#define OSAL_IRQ_PROLOGUE()
#define OSAL_IRQ_EPILOGUE()

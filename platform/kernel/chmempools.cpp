// Memory pools, and threads whose working areas come from one.
#include "ch_internal.h"

using namespace chk;

namespace chk {

// Pushes onto the head of the list, so the object freed last is handed out first. The link
// overwrites the object's first word, and the caller must already keep others off the pool.
void pool_free_locked(memory_pool_t* mp, void* objp) {
  auto* php = static_cast<pool_header*>(objp);
  php->ph_next = mp->mp_next;
  mp->mp_next = php;
}

}  // namespace chk

void chPoolObjectInit(memory_pool_t* mp, size_t size, memgetfunc_t provider) {
  // A free object stores the list link in itself, so it can't be smaller than a pointer.
  chDbgCheck(mp != nullptr && size >= sizeof(void*));
  mp->mp_next = nullptr;
  mp->mp_object_size = size;
  mp->mp_provider = provider;
}

void chPoolLoadArray(memory_pool_t* mp, void* p, size_t n) {
  chDbgCheck(mp != nullptr && n != 0);
  auto* obj = static_cast<uint8_t*>(p);
  while (n-- > 0) {
    // Takes and drops the kernel lock for each object. As each goes to the head, an array of three
    // is handed out third, second, first.
    chPoolAdd(mp, obj);
    obj += mp->mp_object_size;
  }
}

void* chPoolAllocI(memory_pool_t* mp) {
  check_class_i();
  chDbgCheck(mp != nullptr);
  charge_op();
  pool_header* php = mp->mp_next;
  if (php != nullptr) {
    mp->mp_next = php->ph_next;
    return php;
  }
  // A provided object goes straight to the caller and enters the list only once freed.
  return mp->mp_provider != nullptr ? mp->mp_provider(mp->mp_object_size) : nullptr;
}

void* chPoolAlloc(memory_pool_t* mp) {
  chSysLock();
  void* objp = chPoolAllocI(mp);
  chSysUnlock();
  return objp;
}

void chPoolFreeI(memory_pool_t* mp, void* objp) {
  check_class_i();
  // Objects are linked through their first word, so it must be aligned.
  chDbgCheck(mp != nullptr && objp != nullptr &&
             (reinterpret_cast<uintptr_t>(objp) & (alignof(void*) - 1)) == 0);
  charge_op();
  pool_free_locked(mp, objp);
}

void chPoolFree(memory_pool_t* mp, void* objp) {
  chSysLock();
  chPoolFreeI(mp, objp);
  chSysUnlock();
}

thread_t* chThdCreateFromMemoryPool(memory_pool_t* mp, tprio_t prio, tfunc_t pf, void* arg) {
  charge();
  chDbgCheck(mp != nullptr);
  void* wsp = chPoolAlloc(mp);
  if (wsp == nullptr) return nullptr;
  chSysLock();
  thread_t* tp = chThdCreateI(wsp, mp->mp_object_size, prio, pf, arg);
  // Set before the wakeup, which may switch to the new thread at once; its release needs the mode
  // and pool to return the area.
  tp->p_flags = CH_FLAG_MODE_MPOOL;
  tp->p_mpool = mp;
  chSchWakeupS(tp, MSG_OK);
  chSysUnlock();
  return tp;
}

// Kernel internals shared by the kernel's own files.
#pragma once

#include "ch.h"
#include "chcore_impl.h"

namespace chk {

inline thread_t* sentinel(threads_queue_t* q) { return reinterpret_cast<thread_t*>(q); }

inline void queue_init(threads_queue_t* q) { q->p_next = q->p_prev = sentinel(q); }
inline bool queue_isempty(const threads_queue_t* q) {
  return q->p_next == reinterpret_cast<const thread_t*>(q);
}
inline void queue_insert_before(thread_t* tp, thread_t* cp) {
  tp->p_next = cp;
  tp->p_prev = cp->p_prev;
  tp->p_prev->p_next = tp;
  cp->p_prev = tp;
}
// FIFO insertion at the tail.
inline void queue_insert(thread_t* tp, threads_queue_t* q) { queue_insert_before(tp, sentinel(q)); }
// Priority order, FIFO among equals.
inline void queue_prio_insert(thread_t* tp, threads_queue_t* q) {
  thread_t* cp = q->p_next;
  while (cp != sentinel(q) && cp->p_prio >= tp->p_prio) cp = cp->p_next;
  queue_insert_before(tp, cp);
}
inline thread_t* queue_dequeue(thread_t* tp) {
  tp->p_prev->p_next = tp->p_next;
  tp->p_next->p_prev = tp->p_prev;
  return tp;
}
inline thread_t* queue_fifo_remove(threads_queue_t* q) { return queue_dequeue(q->p_next); }
inline thread_t* queue_lifo_remove(threads_queue_t* q) { return queue_dequeue(q->p_prev); }

// State checks: "SV#n" halts as the target's state checker gives them.
void check_class_i();
void check_class_s();

// Scheduler pieces used across files.
// Makes a waiting thread ready with `msg`, disarming its timeout.
void wakeup_ready(thread_t* tp, msg_t msg);

// Re-positions a thread whose priority changed in the queue it sits in.
void requeue_for_priority(thread_t* tp);

void heap_init();
// Frees a heap block without taking the heap's lock (the kernel lock or the
// absence of other users covers it).
void heap_free_locked(void* p);
// Gives an object back to its pool, in the same circumstances.
void pool_free_locked(memory_pool_t* mp, void* objp);


}  // namespace chk

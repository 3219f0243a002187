/*
 * Shares the latest value of each named topic between threads. The bus lock covers the linked list
 * of topics, a topic's own lock covers its value, and no function here takes both. A topic is
 * initialised, then advertised, which pushes it on the list and wakes blocked finders; each
 * publication copies a value in, bumps a counter and wakes the topic's waiters.
 */
#include "messagebus/messagebus.h"

#include <cstring>

namespace {

bool same_name(const char* a, const char* b) {
  // The comparison stops at the length limit, so a 70-character lookup name matches a stored name
  // that was cut to the same first 64 characters.
  return std::strncmp(a, b, TOPIC_NAME_MAX_SIZE) == 0;
}

// With the bus lock held.
messagebus_topic_t* find_locked(messagebus_t* bus, const char* name) {
  for (messagebus_topic_t* t = bus->topics; t != nullptr; t = t->next) {
    if (same_name(t->name, name)) return t;
  }
  return nullptr;
}

// With the topic lock held.
void copy_out(const messagebus_topic_t* topic, void* buf, size_t buf_len) {
  // The smaller length wins: a 4-byte buf on a 12-byte topic receives the first 4 bytes.
  const size_t n = buf_len < topic->buffer_len ? buf_len : topic->buffer_len;
  if (n > 0) std::memcpy(buf, topic->buffer, n);
}

}  // namespace

void messagebus_init(messagebus_t* bus, mutex_t* lock, condition_variable_t* condvar) {
  chDbgCheck(bus != nullptr && lock != nullptr && condvar != nullptr);
  bus->topics = nullptr;
  bus->lock = lock;
  bus->condvar = condvar;
}

void messagebus_topic_init(messagebus_topic_t* topic, mutex_t* lock,
                           condition_variable_t* condvar, void* buffer, size_t buffer_len) {
  chDbgCheck(topic != nullptr && lock != nullptr && condvar != nullptr &&
             (buffer != nullptr || buffer_len == 0));
  topic->buffer = buffer;
  topic->buffer_len = buffer_len;
  topic->lock = lock;
  topic->condvar = condvar;
  topic->name[0] = '\0';
  topic->next = nullptr;
  topic->advertised = false;
  topic->published = false;
  topic->publications = 0;
}

bool messagebus_advertise_topic(messagebus_t* bus, messagebus_topic_t* topic, const char* name) {
  chDbgCheck(bus != nullptr && topic != nullptr && name != nullptr);
  // Cut the name first, so that the check compares what would be stored.
  char kept[TOPIC_NAME_MAX_SIZE + 1];
  // strncpy adds no terminator when the name has 64 characters or more, hence the next line. For
  // shorter names it pads with zeros, so all of kept is set before it is copied whole.
  std::strncpy(kept, name, TOPIC_NAME_MAX_SIZE);
  kept[TOPIC_NAME_MAX_SIZE] = '\0';

  chMtxLock(bus->lock);
  // Checking and linking share one hold of the bus lock, so two threads advertising the same name
  // cannot both succeed.
  const bool refused = topic->advertised || find_locked(bus, kept) != nullptr;
  if (!refused) {
    std::memcpy(topic->name, kept, sizeof kept);
    topic->next = bus->topics;
    bus->topics = topic;
    topic->advertised = true;
    chCondBroadcast(bus->condvar);
  }
  chMtxUnlock(bus->lock);
  return !refused;
}

messagebus_topic_t* messagebus_find_topic(messagebus_t* bus, const char* name) {
  chDbgCheck(bus != nullptr && name != nullptr);
  chMtxLock(bus->lock);
  messagebus_topic_t* t = find_locked(bus, name);
  chMtxUnlock(bus->lock);
  return t;
}

messagebus_topic_t* messagebus_find_topic_blocking(messagebus_t* bus, const char* name) {
  chDbgCheck(bus != nullptr && name != nullptr);
  chMtxLock(bus->lock);
  // chCondWait releases the bus lock while sleeping and holds it again on return, so each search
  // runs under the lock. The loop is needed because the broadcast may be for a topic with another
  // name.
  messagebus_topic_t* t;
  while ((t = find_locked(bus, name)) == nullptr) chCondWait(bus->condvar);
  chMtxUnlock(bus->lock);
  return t;
}

bool messagebus_topic_publish(messagebus_topic_t* topic, const void* buf, size_t buf_len) {
  chDbgCheck(topic != nullptr && (buf != nullptr || buf_len == 0));
  if (buf_len > topic->buffer_len) return false;
  chMtxLock(topic->lock);
  // memmove: the publisher's record is often the topic's buffer itself.
  if (buf_len > 0) std::memmove(topic->buffer, buf, buf_len);
  topic->published = true;
  ++topic->publications;
  chCondBroadcast(topic->condvar);
  chMtxUnlock(topic->lock);
  return true;
}

bool messagebus_topic_read(messagebus_topic_t* topic, void* buf, size_t buf_len) {
  chDbgCheck(topic != nullptr && (buf != nullptr || buf_len == 0));
  chMtxLock(topic->lock);
  const bool published = topic->published;
  if (published) copy_out(topic, buf, buf_len);
  chMtxUnlock(topic->lock);
  return published;
}

void messagebus_topic_wait(messagebus_topic_t* topic, void* buf, size_t buf_len) {
  chDbgCheck(topic != nullptr && (buf != nullptr || buf_len == 0));
  chMtxLock(topic->lock);
  // Wait for a publication, not just any wake-up of the condition variable.
  const uint32_t seen = topic->publications;
  while (topic->publications == seen) chCondWait(topic->condvar);
  // If several publications happen before this thread gets the lock back, only the latest value is
  // copied.
  copy_out(topic, buf, buf_len);
  chMtxUnlock(topic->lock);
}

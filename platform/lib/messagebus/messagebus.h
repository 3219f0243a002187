// Named topics between threads. A publisher gives each topic its buffer, a
// lock and a condition variable, and advertises it on the bus under a name;
// publishing copies a value into the buffer, readers copy the latest value
// out or wait for the next publication. Consumers find topics by name,
// waiting if need be until the publisher has advertised. No allocation: all
// records belong to the callers, and the bus links the topics through them.
//
// Thread context only (mutexes and condition variables underneath). The
// locks and condition variables passed in must already be initialised
// (MUTEX_DECL / CONDVAR_DECL, or chMtxObjectInit / chCondObjectInit).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"

// Longest name kept; longer names are cut to this many characters, both when
// advertised and when looked up, so they still match each other.
#define TOPIC_NAME_MAX_SIZE 64

typedef struct messagebus_topic {
  void* buffer;  // the latest published value
  size_t buffer_len;
  mutex_t* lock;  // guards buffer, published and publications
  condition_variable_t* condvar;  // broadcast at every publication
  char name[TOPIC_NAME_MAX_SIZE + 1];
  struct messagebus_topic* next;  // the bus's list of advertised topics
  bool advertised;  // linked into a bus's list
  bool published;
  uint32_t publications;  // a waiter waits for this to change
} messagebus_topic_t;

typedef struct {
  messagebus_topic_t* topics;  // most recently advertised first
  mutex_t* lock;  // guards the list
  condition_variable_t* condvar;  // broadcast at every advertisement
} messagebus_t;

void messagebus_init(messagebus_t* bus, mutex_t* lock, condition_variable_t* condvar);

// `buffer` holds the topic's value (`buffer_len` bytes); it may be the
// publisher's own record. Not yet advertised, never published.
void messagebus_topic_init(messagebus_topic_t* topic, mutex_t* lock,
                           condition_variable_t* condvar, void* buffer, size_t buffer_len);

// Links `topic` into the bus under `name` and wakes those waiting for it.
// Refused (false, bus unchanged) when this topic is already advertised or
// another topic already has the name: a second advertisement would otherwise
// link the record twice or hide the first topic.
bool messagebus_advertise_topic(messagebus_t* bus, messagebus_topic_t* topic, const char* name);

// The topic advertised under `name`, or NULL if there is none yet.
messagebus_topic_t* messagebus_find_topic(messagebus_t* bus, const char* name);
// The same, waiting as long as it takes for the topic to be advertised.
messagebus_topic_t* messagebus_find_topic_blocking(messagebus_t* bus, const char* name);

// Copies `buf_len` bytes into the topic's buffer and wakes every waiter.
// Refused (false, buffer unchanged) when they do not fit the buffer. A
// shorter value leaves the rest of the buffer as it was.
bool messagebus_topic_publish(messagebus_topic_t* topic, const void* buf, size_t buf_len);

// Reads and waits copy at most `buf_len` bytes and never more than the
// topic's buffer holds; the rest of `buf` is left as it was.

// Copies the latest value; false (and `buf` untouched) if never published.
bool messagebus_topic_read(messagebus_topic_t* topic, void* buf, size_t buf_len);
// Waits for the next publication after the call, then copies that value.
void messagebus_topic_wait(messagebus_topic_t* topic, void* buf, size_t buf_len);

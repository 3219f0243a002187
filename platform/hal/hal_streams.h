// Abstract streams and channels. Drivers put their virtual method table
// first, so a driver can be used wherever a stream or channel is expected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ch.h"

// The slots shared by each table built from this list. The instance is passed as void*, so a
// method must cast it back to its own driver type.
#define _base_sequential_stream_methods                         \
  size_t (*write)(void* instance, const uint8_t* bp, size_t n); \
  size_t (*read)(void* instance, uint8_t* bp, size_t n);        \
  msg_t (*put)(void* instance, uint8_t b);                      \
  msg_t (*get)(void* instance);

struct BaseSequentialStreamVMT {
  _base_sequential_stream_methods
};

// Only the table pointer is known here, which is why a driver must place its own vmt at the same
// position.
typedef struct {
  const struct BaseSequentialStreamVMT* vmt;
} BaseSequentialStream;

// These macros evaluate ip twice, so an argument with side effects, such as p++, must not be
// passed.
#define streamWrite(ip, bp, n) ((ip)->vmt->write(ip, bp, n))
#define streamRead(ip, bp, n) ((ip)->vmt->read(ip, bp, n))
#define streamPut(ip, b) ((ip)->vmt->put(ip, b))
#define streamGet(ip) ((ip)->vmt->get(ip))
#define chSequentialStreamWrite(ip, bp, n) streamWrite(ip, bp, n)
#define chSequentialStreamRead(ip, bp, n) streamRead(ip, bp, n)
#define chSequentialStreamPut(ip, b) streamPut(ip, b)
#define chSequentialStreamGet(ip) streamGet(ip)

// The stream methods come first and in the same order, so a channel's table begins like a stream's
// and the stream macros work on channels too.
#define _base_channel_methods                                                  \
  _base_sequential_stream_methods msg_t (*putt)(void* instance, uint8_t b, systime_t time); \
  msg_t (*gett)(void* instance, systime_t time);                               \
  size_t (*writet)(void* instance, const uint8_t* bp, size_t n, systime_t time); \
  size_t (*readt)(void* instance, uint8_t* bp, size_t n, systime_t time);

struct BaseChannelVMT {
  _base_channel_methods
};

typedef struct {
  const struct BaseChannelVMT* vmt;
} BaseChannel;

// The timed calls exist only in channel tables; a plain stream has no putt, gett, writet or readt.
#define chnPutTimeout(ip, b, time) ((ip)->vmt->putt(ip, b, time))
#define chnGetTimeout(ip, time) ((ip)->vmt->gett(ip, time))
#define chnWrite(ip, bp, n) streamWrite(ip, bp, n)
#define chnWriteTimeout(ip, bp, n, time) ((ip)->vmt->writet(ip, bp, n, time))
#define chnRead(ip, bp, n) streamRead(ip, bp, n)
#define chnReadTimeout(ip, bp, n, time) ((ip)->vmt->readt(ip, bp, n, time))

// Channel event flags.
#define CHN_NO_ERROR 0
// Each flag is a separate bit, so several can be reported together: connected with input available
// is 1 | 4 = 5.
#define CHN_CONNECTED 1
#define CHN_DISCONNECTED 2
#define CHN_INPUT_AVAILABLE 4
#define CHN_OUTPUT_EMPTY 8
#define CHN_TRANSMISSION_END 16

// Needs a driver type with an `event` member; BaseChannel itself has none, so pass the concrete
// driver.
#define chnGetEventSource(ip) (&((ip)->event))
// An I-class call: the system lock must be held.
#define chnAddFlagsI(ip, flags) chEvtBroadcastFlagsI(&(ip)->event, flags)

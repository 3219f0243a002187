// The message bus between threads on the virtual CPU: waiting for each
// publication, finding topics by name (also before they exist), refusing a
// second advertisement, and copies that stay inside their buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ch.h"
#include "harness/machine.h"
#include "messagebus/messagebus.h"

using harness::kMillisecond;
using harness::Machine;

namespace {

// Eight int32 fields leave no padding, so whole records can be compared with memcmp.
struct Sample {
  int32_t seq;
  int32_t payload[7];
};

// Each word depends on both seq and its index, so a copy that is cut short or mixes two records
// shows up. For seq 3 the payload runs from 300 to 306.
Sample make_sample(int32_t seq) {
  Sample s{};
  s.seq = seq;
  for (int32_t k = 0; k < 7; ++k) s.payload[k] = seq * 100 + k;
  return s;
}

MUTEX_DECL(g_bus_lock);
CONDVAR_DECL(g_bus_condvar);
messagebus_t g_bus;

MUTEX_DECL(g_topic_lock);
CONDVAR_DECL(g_topic_condvar);
messagebus_topic_t g_topic;
Sample g_topic_buffer;

THD_WORKING_AREA(wa_publisher, 512);
THD_WORKING_AREA(wa_1, 512);
THD_WORKING_AREA(wa_2, 512);
THD_WORKING_AREA(wa_3, 512);
// The elements are plain pointers, so sizeof on one gives the pointer's size. Callers pass sizeof
// wa_1 for all, which holds as long as the three areas are equally large.
stkalign_t* const kWaiterAreas[] = {wa_1, wa_2, wa_3};

// For tests that need the topic to exist from the start. Those about finding or advertising topics
// do these steps themselves, to choose when and under which name.
void bus_with_sample_topic() {
  messagebus_init(&g_bus, &g_bus_lock, &g_bus_condvar);
  messagebus_topic_init(&g_topic, &g_topic_lock, &g_topic_condvar, &g_topic_buffer,
                        sizeof g_topic_buffer);
  messagebus_advertise_topic(&g_bus, &g_topic, "/sample");
}

// What one wait returned and when. last_payload is the record's last word, so a right value there
// shows that the copy reached the end.
struct Received {
  int32_t seq;
  int32_t last_payload;
  systime_t at;
  bool operator==(const Received&) const = default;
};

// googletest finds this by its name and prints failed comparisons with it instead of raw bytes.
void PrintTo(const Received& r, std::ostream* os) {
  *os << "{seq " << r.seq << ", payload " << r.last_payload << ", tick " << r.at << "}";
}

std::vector<Received> g_received;

// Blocks until the next publication and then logs it with the current tick. The record starts
// zeroed, so a wait that copied nothing would show as seq 0.
void receive(messagebus_topic_t* topic) {
  Sample s{};
  messagebus_topic_wait(topic, &s, sizeof s);
  g_received.push_back({s.seq, s.payload[6], chVTGetSystemTime()});
}

// The waiter runs above, level with or below the publisher; with 10 ms
// between publications it gets each one in the tick it was published.
class WaiterPriority : public ::testing::TestWithParam<int> {};

TEST_P(WaiterPriority, WaiterGetsEveryPublicationInTheTickItIsPublished) {
  // The thread functions capture nothing, so the parameter reaches them through a static.
  static int offset;
  offset = GetParam();
  Machine m = Machine::kernel([] {
    messagebus_init(&g_bus, &g_bus_lock, &g_bus_condvar);
    chThdCreateStatic(wa_1, sizeof wa_1, static_cast<tprio_t>(NORMALPRIO + offset), [](void*) {
      // A waiter above the publisher gets here before the topic is advertised and blocks. One
      // below it runs only when the publisher sleeps, and finds the name already there.
      messagebus_topic_t* topic = messagebus_find_topic_blocking(&g_bus, "/sample");
      for (int i = 0; i < 5; ++i) receive(topic);
    }, nullptr);
    chThdCreateStatic(wa_publisher, sizeof wa_publisher, NORMALPRIO, [](void*) {
      messagebus_topic_init(&g_topic, &g_topic_lock, &g_topic_condvar, &g_topic_buffer,
                            sizeof g_topic_buffer);
      messagebus_advertise_topic(&g_bus, &g_topic, "/sample");
      for (int32_t i = 1; i <= 5; ++i) {
        // Sleeping before the first publication too gives a waiter of lower priority time to reach
        // its wait; wait doesn't return values published earlier.
        chThdSleepMilliseconds(10);
        const Sample s = make_sample(i);
        messagebus_topic_publish(&g_topic, &s, sizeof s);
      }
    }, nullptr);
  });
  m.run_for(100 * kMillisecond);
  ASSERT_FALSE(m.halted()) << m.halt_reason();
  // A tick is one millisecond here, so publication i arrives at tick 10 * i.
  EXPECT_EQ((std::vector<Received>{{1, 106, 10}, {2, 206, 20}, {3, 306, 30}, {4, 406, 40},
                                   {5, 506, 50}}),
            g_received);
}

// Offsets from NORMALPRIO, the publisher's priority: above, level and below.
INSTANTIATE_TEST_SUITE_P(AroundThePublisher, WaiterPriority, ::testing::Values(1, 0, -1));

TEST(MessageBus, WaitTakesTheNextPublicationNotTheLatestValue) {
  Machine m = Machine::kernel([] {
    bus_with_sample_topic();
    const Sample before = make_sample(7);
    // Published while nobody waits. If wait handed out the stored value, the log would start with
    // {7, 706, 0}.
    messagebus_topic_publish(&g_topic, &before, sizeof before);
    // One above the creating thread, so it runs at once and is blocked in its wait before the
    // sleep below starts.
    chThdCreateStatic(wa_1, sizeof wa_1, NORMALPRIO + 1, [](void*) { receive(&g_topic); },
                      nullptr);
    chThdSleepMilliseconds(20);
    const Sample next = make_sample(8);
    messagebus_topic_publish(&g_topic, &next, sizeof next);
  });
  m.run_for(50 * kMillisecond);
  EXPECT_EQ((std::vector<Received>{{8, 806, 20}}), g_received);
}

TEST(MessageBus, OnePublicationWakesEveryWaiter) {
  Machine m = Machine::kernel([] {
    bus_with_sample_topic();
    for (int i = 0; i < 3; ++i) {
      // The three run below, level with and above the publishing thread.
      chThdCreateStatic(kWaiterAreas[i], sizeof wa_1, static_cast<tprio_t>(NORMALPRIO - 1 + i),
                        [](void*) { receive(&g_topic); }, nullptr);
    }
    // Lets the waiters that don't outrank this thread reach their wait; without it they would miss
    // the only publication.
    chThdSleepMilliseconds(5);
    const Sample s = make_sample(3);
    messagebus_topic_publish(&g_topic, &s, sizeof s);
  });
  m.run_for(20 * kMillisecond);
  // The entries are equal, so the order in which the waiters wake doesn't matter. Waking just one
  // of them would leave a single entry.
  EXPECT_EQ((std::vector<Received>{{3, 306, 5}, {3, 306, 5}, {3, 306, 5}}), g_received);
}

TEST(MessageBus, ReadGivesTheLatestValueOnceThereIsOne) {
  // Both flags start at the opposite of what is expected, so the test can't pass without the body
  // having run.
  static bool before_ok = true;
  static Sample before_buf;
  static bool after_ok = false;
  static Sample after_buf;
  Machine m = Machine::kernel([] {
    bus_with_sample_topic();
    // A pattern that a refused read must leave as it is, checked byte by byte below.
    std::memset(&before_buf, 0x5a, sizeof before_buf);
    before_ok = messagebus_topic_read(&g_topic, &before_buf, sizeof before_buf);
    // Two publications, so that the second read can tell the latest value, 4, from the first one,
    // 3.
    for (int32_t i = 3; i <= 4; ++i) {
      const Sample s = make_sample(i);
      messagebus_topic_publish(&g_topic, &s, sizeof s);
    }
    after_ok = messagebus_topic_read(&g_topic, &after_buf, sizeof after_buf);
  });
  m.run_for(5 * kMillisecond);
  EXPECT_FALSE(before_ok);
  Sample untouched;
  std::memset(&untouched, 0x5a, sizeof untouched);
  EXPECT_EQ(0, std::memcmp(&untouched, &before_buf, sizeof untouched));
  EXPECT_TRUE(after_ok);
  const Sample latest = make_sample(4);
  EXPECT_EQ(0, std::memcmp(&latest, &after_buf, sizeof latest));
}

// One lookup: the thread reads name and fills in the topic it found and the tick at which the call
// returned.
struct Found {
  const char* name;
  messagebus_topic_t* topic;
  systime_t at;
};

TEST(MessageBus, FindTopicBlockingWaitsUntilThatNameIsAdvertised) {
  static mutex_t locks[3];
  static condition_variable_t condvars[3];
  static messagebus_topic_t topics[3];
  static Sample buffers[3];
  static const char* const kNames[] = {"/early", "/ground", "/imu"};
  // Tick 999 lies beyond the 50 ms run, so an entry whose thread never returned stands out.
  static Found found[] = {{"/early", nullptr, 999}, {"/ground", nullptr, 999}, {"/imu", nullptr, 999}};
  Machine m = Machine::kernel([] {
    messagebus_init(&g_bus, &g_bus_lock, &g_bus_condvar);
    for (int i = 0; i < 3; ++i) {
      // Array elements can't be set up with MUTEX_DECL and CONDVAR_DECL, which each define one
      // named object, so they are initialised here before use.
      chMtxObjectInit(&locks[i]);
      chCondObjectInit(&condvars[i]);
      messagebus_topic_init(&topics[i], &locks[i], &condvars[i], &buffers[i], sizeof buffers[i]);
    }
    messagebus_advertise_topic(&g_bus, &topics[0], kNames[0]);
    for (int i = 0; i < 3; ++i) {
      // Above this thread, so each lookup starts right at creation: the first returns at tick 0,
      // the other two block.
      chThdCreateStatic(kWaiterAreas[i], sizeof wa_1, NORMALPRIO + 1, [](void* arg) {
        auto* f = static_cast<Found*>(arg);
        f->topic = messagebus_find_topic_blocking(&g_bus, f->name);
        f->at = chVTGetSystemTime();
      }, &found[i]);
    }
    chThdSleepMilliseconds(10);
    // Must release only the waiter for this name; the one for "/imu" has to go on waiting.
    messagebus_advertise_topic(&g_bus, &topics[1], kNames[1]);
    chThdSleepMilliseconds(20);
    messagebus_advertise_topic(&g_bus, &topics[2], kNames[2]);
  });
  m.run_for(50 * kMillisecond);
  // Found at once, after the 10 ms sleep, and after 10 + 20 ms.
  const systime_t expected_at[] = {0, 10, 30};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(found[i].name);
    EXPECT_EQ(&topics[i], found[i].topic);
    EXPECT_EQ(expected_at[i], found[i].at);
  }
}

TEST(MessageBus, FindTopicMatchesWholeNamesOnly) {
  static MUTEX_DECL(other_lock);
  static CONDVAR_DECL(other_condvar);
  static messagebus_topic_t other;
  static int32_t other_buffer;
  struct Lookup {
    const char* name;
    messagebus_topic_t* expected;
    messagebus_topic_t* got;
  };
  // Each got starts at a wrong answer: null where a topic is expected, a topic where null is. The
  // misses include a name one character short, one character too long, in other case, and one that
  // is only the beginning of "/battery_level".
  static Lookup lookups[] = {
      {"/sample", &g_topic, nullptr}, {"/battery_level", &other, nullptr},
      {"/sampl", nullptr, &g_topic},  {"/sample2", nullptr, &g_topic},
      {"", nullptr, &g_topic},        {"/SAMPLE", nullptr, &g_topic},
      {"/battery", nullptr, &g_topic},
  };
  Machine m = Machine::kernel([] {
    bus_with_sample_topic();
    messagebus_topic_init(&other, &other_lock, &other_condvar, &other_buffer, sizeof other_buffer);
    messagebus_advertise_topic(&g_bus, &other, "/battery_level");
    for (Lookup& l : lookups) l.got = messagebus_find_topic(&g_bus, l.name);
  });
  m.run_for(5 * kMillisecond);
  for (const Lookup& l : lookups) EXPECT_EQ(l.expected, l.got) << "name \"" << l.name << "\"";
}

TEST(MessageBus, LongNamesAreCutToTheMaximumAndStillFound) {
  // 100 characters, which must stay longer than TOPIC_NAME_MAX_SIZE for the cut to be tested.
  static const std::string long_name = "/" + std::string(99, 'n');
  static messagebus_topic_t* by_full = nullptr;
  static messagebus_topic_t* by_cut = nullptr;
  static messagebus_topic_t* by_shorter = nullptr;
  Machine m = Machine::kernel([] {
    messagebus_init(&g_bus, &g_bus_lock, &g_bus_condvar);
    messagebus_topic_init(&g_topic, &g_topic_lock, &g_topic_condvar, &g_topic_buffer,
                          sizeof g_topic_buffer);
    messagebus_advertise_topic(&g_bus, &g_topic, long_name.c_str());
    by_full = messagebus_find_topic(&g_bus, long_name.c_str());
    // The temporary string lives until the call has returned, so its c_str() may be passed like
    // this.
    by_cut = messagebus_find_topic(&g_bus, long_name.substr(0, TOPIC_NAME_MAX_SIZE).c_str());
    by_shorter = messagebus_find_topic(&g_bus, long_name.substr(0, TOPIC_NAME_MAX_SIZE - 1).c_str());
  });
  m.run_for(5 * kMillisecond);
  // The topic keeps exactly the first TOPIC_NAME_MAX_SIZE characters.
  EXPECT_EQ(long_name.substr(0, TOPIC_NAME_MAX_SIZE), std::string(g_topic.name));
  EXPECT_EQ(&g_topic, by_full);
  EXPECT_EQ(&g_topic, by_cut);
  // One character less is a different name, so cutting doesn't turn the lookup into a prefix
  // match.
  EXPECT_EQ(nullptr, by_shorter);
}

TEST(MessageBus, ASecondAdvertisementIsRefused) {
  static MUTEX_DECL(twin_lock);
  static CONDVAR_DECL(twin_condvar);
  static messagebus_topic_t twin;
  static Sample twin_buffer;
  static std::vector<bool> accepted;
  static messagebus_topic_t* sample = nullptr;
  static messagebus_topic_t* renamed = nullptr;
  static messagebus_topic_t* twin_found = nullptr;
  Machine m = Machine::kernel([] {
    messagebus_init(&g_bus, &g_bus_lock, &g_bus_condvar);
    messagebus_topic_init(&g_topic, &g_topic_lock, &g_topic_condvar, &g_topic_buffer,
                          sizeof g_topic_buffer);
    messagebus_topic_init(&twin, &twin_lock, &twin_condvar, &twin_buffer, sizeof twin_buffer);
    accepted.push_back(messagebus_advertise_topic(&g_bus, &g_topic, "/sample"));
    accepted.push_back(messagebus_advertise_topic(&g_bus, &twin, "/sample"));     // name taken
    accepted.push_back(messagebus_advertise_topic(&g_bus, &g_topic, "/sample"));  // again
    accepted.push_back(messagebus_advertise_topic(&g_bus, &g_topic, "/other"));   // renaming
    // A topic refused for its name isn't spoilt by that and can still be advertised under a free
    // one.
    accepted.push_back(messagebus_advertise_topic(&g_bus, &twin, "/twin"));
    sample = messagebus_find_topic(&g_bus, "/sample");
    renamed = messagebus_find_topic(&g_bus, "/other");
    twin_found = messagebus_find_topic(&g_bus, "/twin");
  });
  m.run_for(5 * kMillisecond);
  EXPECT_EQ((std::vector<bool>{true, false, false, false, true}), accepted);
  EXPECT_EQ(&g_topic, sample);
  // The refused renaming must leave the topic's first name in place.
  EXPECT_STREQ("/sample", g_topic.name);
  EXPECT_EQ(nullptr, renamed);
  EXPECT_EQ(&twin, twin_found);
  std::vector<messagebus_topic_t*> listed;
  // Stops at ten entries, so a topic linked in twice, which would close the list into a ring,
  // fails the comparison below instead of looping forever.
  for (messagebus_topic_t* t = g_bus.topics; t != nullptr && listed.size() < 10; t = t->next)
    listed.push_back(t);
  // New topics go to the front of the list, and each one is in it once.
  EXPECT_EQ((std::vector<messagebus_topic_t*>{&twin, &g_topic}), listed);
}

TEST(MessageBus, PublishedValuesAreCopiesIsolatedFromPublisherAndReaders) {
  static Sample source;
  static Sample first_read;
  static Sample second_read;
  Machine m = Machine::kernel([] {
    bus_with_sample_topic();
    source = make_sample(1);
    messagebus_topic_publish(&g_topic, &source, sizeof source);
    source = make_sample(2);  // the publisher reuses its record
    messagebus_topic_read(&g_topic, &first_read, sizeof first_read);
    first_read.seq = 99;  // a reader scribbles on its copy
    messagebus_topic_read(&g_topic, &second_read, sizeof second_read);
  });
  m.run_for(5 * kMillisecond);
  const Sample published = make_sample(1);
  // The topic still holds record 1, though the publisher's record became 2 and a reader's copy was
  // changed.
  EXPECT_EQ(0, std::memcmp(&published, &g_topic_buffer, sizeof published));
  EXPECT_EQ(0, std::memcmp(&published, &second_read, sizeof published));
}

// The service's live record doubles as the topic's buffer.
TEST(MessageBus, PublishingTheTopicsOwnBufferReachesTheWaiter) {
  Machine m = Machine::kernel([] {
    bus_with_sample_topic();
    chThdCreateStatic(wa_1, sizeof wa_1, NORMALPRIO + 1, [](void*) { receive(&g_topic); },
                      nullptr);
    chThdSleepMilliseconds(4);
    // Written in place, so this alone must not wake the waiter; the publication that follows does.
    g_topic_buffer = make_sample(6);
    // Source and destination are the same memory here, and the record must come through whole.
    messagebus_topic_publish(&g_topic, &g_topic_buffer, sizeof g_topic_buffer);
  });
  m.run_for(10 * kMillisecond);
  EXPECT_EQ((std::vector<Received>{{6, 606, 4}}), g_received);
}

// An 8-byte topic buffer followed by guard bytes, and callers' buffers
// larger and smaller than it.
TEST(MessageBus, CopiesNeverGoBeyondTheTopicBufferOrTheCallersBuffer) {
  // Byte arrays need no padding between them, so guard begins right behind data and catches the
  // first byte written too far.
  struct Guarded {
    uint8_t data[8];
    uint8_t guard[8];
  };
  static Guarded topic_mem;
  // These flags start at the opposite of the expected results.
  static bool too_big_accepted = true;
  static bool published_after_refusal = true;
  static bool short_accepted = false;
  static uint8_t big_read[16];
  static uint8_t small_read[6];
  static uint8_t big_wait[16];
  Machine m = Machine::kernel([] {
    std::memset(&topic_mem, 0xaa, sizeof topic_mem);
    std::memset(big_read, 0xcc, sizeof big_read);
    std::memset(small_read, 0xcc, sizeof small_read);
    std::memset(big_wait, 0xcc, sizeof big_wait);
    messagebus_init(&g_bus, &g_bus_lock, &g_bus_condvar);
    // The topic is told of the 8 data bytes only, not of the guard.
    messagebus_topic_init(&g_topic, &g_topic_lock, &g_topic_condvar, topic_mem.data,
                          sizeof topic_mem.data);
    messagebus_advertise_topic(&g_bus, &g_topic, "/small");

    uint8_t sixteen[16];
    for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<uint8_t>(i + 1);
    // 16 bytes into 8 are refused outright, not cut to fit. The read below then confirms that the
    // topic still counts as never published.
    too_big_accepted = messagebus_topic_publish(&g_topic, sixteen, sizeof sixteen);
    uint8_t probe;
    published_after_refusal = messagebus_topic_read(&g_topic, &probe, sizeof probe);

    // Runs at once and waits with a 16-byte buffer for an 8-byte topic.
    chThdCreateStatic(wa_1, sizeof wa_1, NORMALPRIO + 1, [](void*) {
      messagebus_topic_wait(&g_topic, big_wait, sizeof big_wait);
    }, nullptr);
    // The waiter outranks this thread and takes its copy before the four-byte publication below
    // changes the buffer, so it sees 1 to 8.
    messagebus_topic_publish(&g_topic, sixteen, 8);
    const uint8_t four[4] = {0xf1, 0xf2, 0xf3, 0xf4};
    // A shorter record is accepted and replaces only the first four bytes; 5 to 8 stay from the
    // publication before.
    short_accepted = messagebus_topic_publish(&g_topic, four, sizeof four);
    messagebus_topic_read(&g_topic, big_read, sizeof big_read);
    // Asks for 2 bytes of an 8-byte value, so the other four of the buffer must keep their
    // pattern.
    messagebus_topic_read(&g_topic, small_read, 2);
  });
  m.run_for(5 * kMillisecond);
  EXPECT_FALSE(too_big_accepted);
  EXPECT_FALSE(published_after_refusal);
  EXPECT_TRUE(short_accepted);
  const std::vector<uint8_t> value = {0xf1, 0xf2, 0xf3, 0xf4, 5, 6, 7, 8};
  EXPECT_EQ(value, std::vector<uint8_t>(topic_mem.data, topic_mem.data + 8));
  EXPECT_EQ(std::vector<uint8_t>(8, 0xaa), std::vector<uint8_t>(topic_mem.guard, topic_mem.guard + 8));
  std::vector<uint8_t> expected_big = value;
  // Only the topic's 8 bytes are copied into the 16 asked for; the rest keeps 0xcc.
  expected_big.resize(16, 0xcc);
  EXPECT_EQ(expected_big, std::vector<uint8_t>(big_read, big_read + 16));
  EXPECT_EQ((std::vector<uint8_t>{0xf1, 0xf2, 0xcc, 0xcc, 0xcc, 0xcc}),
            std::vector<uint8_t>(small_read, small_read + 6));
  std::vector<uint8_t> expected_wait = {1, 2, 3, 4, 5, 6, 7, 8};
  expected_wait.resize(16, 0xcc);
  EXPECT_EQ(expected_wait, std::vector<uint8_t>(big_wait, big_wait + 16));
}

}  // namespace

/*
 * Stands in for the hardware, channel and kernel sleep that the remote-control loop runs against.
 * begin() loads an input and seeds the generator. The loop then pulls its bytes through
 * vuduvor2_link_getchar and vuduvor2_link_read_block until one of them throws EndOfInput. In
 * between, the service fakes answer with draws from value() and fvalue(), so what the loop sees
 * depends on the input, the seed, the selector and the order of its calls. All of this state sits
 * in one global session, so begin() must come before each run and runs cannot overlap.
 */
#include "vuduvor2_fakes.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_thread.h"
#include "audio/microphone.h"
#include "audio/play_melody.h"
#include "sdio.h"
#include "tarlo1x/codec/tl_sound.h"
#include "behaviors.h"
#include "button.h"
#include "ch.h"
#include "leds.h"
#include "sensors/VL53L0X/VL53L0X.h"
#include "sensors/ground.h"
#include "sensors/imu.h"
#include "sensors/mpu9250.h"
#include "sensors/proximity.h"
#include "camera/dcmi_camera.h"
#include "tarlo1x/DataEEPROM.h"
#include "tarlo1x/I2C/tl_I2C_protocol.h"
#include "tarlo1x/camera/fast_2_timer/tl_common.h"
#include "tarlo1x/a_d/advance_ad_scan/tl_acc.h"
#include "tarlo1x/a_d/advance_ad_scan/tl_micro.h"
#include "tarlo1x/a_d/advance_ad_scan/tl_prox.h"
#include "tarlo1x/acc_gyro/tl_lsm330.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_led.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_motors.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_remote_control.h"
#include "tarlo1x/motor_led/tl_init_port.h"
#include "tarlo1x/utility/utility.h"
#include "tarlo1x/vuduvor2_link.h"

namespace fuzz {

namespace {

// Shared by the fakes and the fuzz driver. The driver's crash handlers also read the input from
// here, so it must keep the bytes of the current run until the next begin().
Session g_session;
// A loop that makes this many calls without reading a byte is stuck.
constexpr std::uint64_t kHangCalls = 2'000'000;

// Counts one call that takes no byte. The two channel reads set the count back to 0 when they
// succeed, so only an unbroken run of more than 2,000,000 calls ends in abort(), whose signal
// handler saves the input.
void called() {
  if (++g_session.calls_since_read > kHangCalls) {
    std::fprintf(stderr, "vuduvor2_fuzz: the loop runs on without reading its channel\n");
    std::abort();
  }
}

// Mostly ordinary values, sometimes the extremes of the type.
int value(int lo, int hi) {
  // Returns a number from lo to hi, both included, except that case 2 gives 0 even where the range
  // leaves it out. For example, value(0xFFF5, 0xFFF7) can return 0.
  called();
  const std::uint64_t r = g_session.rng();
  // Three of the 16 cases are fixed and 13 draw evenly from the range. For value(0, 7), which
  // cam_get_last_image_ptr turns into null on 0, cases 0 and 2 both give 0 and the even draw adds
  // 13/128, so null comes up 29 times in 128.
  switch (r % 16) {
    case 0: return lo;
    case 1: return hi;
    case 2: return 0;
    default:
      // The width is worked out in 64 bits because INT_MIN to INT_MAX spans 4294967296 values,
      // which an int cannot hold. Shifting r by 8 keeps the drawn value apart from the bits that
      // chose the case.
      return static_cast<int>(static_cast<std::int64_t>(lo) +
                              static_cast<std::int64_t>((r >> 8) % static_cast<std::uint64_t>(
                                                                      static_cast<std::int64_t>(hi) - lo + 1)));
  }
}
float fvalue() {
  called();
  const std::uint64_t r = g_session.rng();
  switch (r % 8) {
    // 1e30 lies far outside the range of int and a NaN has no integer value, so code that converts
    // a reading without a range check meets both.
    case 0: return 1e30f;
    case 1: return -1e30f;
    case 2: return __builtin_nanf("");
    // The shift leaves 24 bits, so the cast to int stays non-negative and the result runs from 0
    // to 1333. For example, a remainder of 3999 gives 1333.0. Among these cases only -1e30 is
    // negative.
    default: return static_cast<float>(static_cast<int>(r >> 40) % 4000) / 3.0f;
  }
}

}  // namespace

// g_session has internal linkage, so other source files reach it through this reference.
Session& session() { return g_session; }

// Resets every field, so nothing carries over from the run before. Reseeding matters as much as
// the new input: the fakes' answers would otherwise depend on how many draws earlier inputs made.
void begin(const std::string& input, int selector, std::uint64_t seed) {
  g_session.input = input;
  g_session.at = 0;
  g_session.rng.seed(seed);
  g_session.selector = selector;
  g_session.sent = g_session.largest_write = g_session.writes = 0;
  g_session.calls_since_read = 0;
}

}  // namespace fuzz

using fuzz::called;
using fuzz::value;
using fuzz::fvalue;

// ---------------------------------------------------------------- channel
void vuduvor2_link_select(int) { called(); }

// Returns 1 with a byte in *c, or 0 with *c left alone. An empty read may also come once the input
// is used up, which only delays the throw.
int vuduvor2_link_getchar(char* c) {
  auto& s = fuzz::session();
  // Now and then the USB channel has no host: the read comes back empty.
  if (s.selector != 3 && s.selector != 15 && s.rng() % 8 == 0) {
    // An empty read takes no byte, so it counts towards the hang limit.
    called();
    return 0;
  }
  // The throw unwinds through the loop to the driver, so a loop that never returns by itself can
  // still be run on one input after another.
  if (s.at >= s.input.size()) throw fuzz::EndOfInput{};
  *c = s.input[s.at++];
  s.calls_since_read = 0;
  return 1;
}

// Keeps the totals the driver reads after the run: bytes sent, number of writes and the largest
// write.
void vuduvor2_link_send(const char* bytes, int length) {
  called();
  auto& s = fuzz::session();
  // Checked before the casts below, where a negative length would turn into a huge size_t.
  if (length < 0) std::abort();
  // Touch every byte, so that a length past the buffer shows.
  volatile char sink = 0;
  // The volatile sink keeps the compiler from dropping these reads, which AddressSanitizer needs
  // to see in order to report one out of bounds.
  for (int k = 0; k < length; ++k) sink = static_cast<char>(sink ^ bytes[k]);
  s.sent += static_cast<std::size_t>(length);
  s.writes++;
  if (static_cast<std::size_t>(length) > s.largest_write) s.largest_write = static_cast<std::size_t>(length);
}

// Throws if the input ends inside the block. The bytes copied by then count as taken, so the
// driver still finds the input fully read.
bool vuduvor2_link_read_block(char* dst, int n) {
  auto& s = fuzz::session();
  for (int k = 0; k < n; ++k) {
    if (s.at >= s.input.size()) throw fuzz::EndOfInput{};
    dst[k] = s.input[s.at++];
  }
  // All n bytes have been stored and taken by this point, even when the result below is false.
  s.calls_since_read = 0;
  // A line error, or the USB host gone meanwhile.
  return s.rng() % 8 != 0;
}

// ---------------------------------------------------------------- kernel
void chThdSleep(systime_t) { called(); }

// ---------------------------------------------------------------- first-generation layer
void tl_i2cp_init(void) { called(); }
void tl_i2cp_enable(void) { called(); }
void tl_i2cp_disable(void) { called(); }
char tl_i2cp_read(char, char) { return static_cast<char>(value(0, 255)); }
char tl_i2cp_write(char, char, char) { return static_cast<char>(value(0, 1)); }
// Sensor readings span the whole of int, so the loop's scaling and packing meet INT_MIN and
// INT_MAX far more often than an even draw would give them.
int tl_get_acc(unsigned int) { return value(INT_MIN, INT_MAX); }
int tl_get_acc_filtered(unsigned int, unsigned int) { return value(INT_MIN, INT_MAX); }
void tl_acc_calibr(void) { called(); }
// The elements of a braced list are evaluated from left to right, so the three draws keep a fixed
// order and a run can be repeated.
TypeAccSpheric tl_read_acc_spheric(void) { return {fvalue(), fvalue(), fvalue()}; }
void tl_calibrate_ir(void) { called(); }
int tl_get_calibrated_prox(unsigned int) { return value(INT_MIN, INT_MAX); }
int tl_get_ambient_light(unsigned int) { return value(INT_MIN, INT_MAX); }
int getXAxisGyro(void) { return value(INT_MIN, INT_MAX); }
int getYAxisGyro(void) { return value(INT_MIN, INT_MAX); }
int getZAxisGyro(void) { return value(INT_MIN, INT_MAX); }
void getAllAxesGyro(int* x, int* y, int* z) {
  *x = value(INT_MIN, INT_MAX);
  *y = value(INT_MIN, INT_MAX);
  *z = value(INT_MIN, INT_MAX);
}
signed char getTemperature(void) { return static_cast<signed char>(value(-128, 127)); }
void tl_set_led(unsigned int, unsigned int) { called(); }
void tl_led_clear(void) { called(); }
void tl_set_body_led(unsigned int) { called(); }
void tl_set_front_led(unsigned int) { called(); }
void tl_init_motors(void) { called(); }
void tl_set_speed_left(int) { called(); }
void tl_set_speed_right(int) { called(); }
int tl_get_steps_left(void) { return value(INT_MIN, INT_MAX); }
int tl_get_steps_right(void) { return value(INT_MIN, INT_MAX); }
void tl_set_steps_left(int) { called(); }
void tl_set_steps_right(int) { called(); }
void tl_init_remote_control(void) { called(); }
unsigned char tl_get_check(void) { return static_cast<unsigned char>(value(0, 1)); }
unsigned char tl_get_address(void) { return static_cast<unsigned char>(value(0, 31)); }
unsigned char tl_get_data(void) { return static_cast<unsigned char>(value(0, 255)); }
unsigned char isTarloVersion1_3(void) { return static_cast<unsigned char>(value(0, 1)); }
// Returns the selector set by begin() and not a draw: it has to stay the same for the whole input
// and agree with the test in vuduvor2_link_getchar.
int getselector(void) {
  called();
  return fuzz::session().selector;
}
unsigned int getBatteryValueRaw(void) { return static_cast<unsigned int>(value(0, 4095)); }
// Goes up to INT_MAX and not 100, so the code that formats the figure also meets its longest form.
unsigned int getBatteryValuePercentage(void) { return static_cast<unsigned int>(value(0, INT_MAX)); }

// ---------------------------------------------------------------- services
void set_led(led_name_t, unsigned int) { called(); }
void set_body_led(unsigned int) { called(); }
void set_front_led(unsigned int) { called(); }
void set_rgb_led(rgb_led_name_t, uint8_t, uint8_t, uint8_t) { called(); }
void calibrate_ir(void) { called(); }
void enable_obstacle_avoidance(void) { called(); }
void disable_obstacle_avoidance(void) { called(); }
uint8_t button_get_state(void) { return static_cast<uint8_t>(value(0, 1)); }
uint16_t VL53L0X_get_dist_mm(void) { return static_cast<uint16_t>(value(0, 65535)); }
void VL53L0X_start(void) { called(); }
void VL53L0X_stop(void) { called(); }
int get_ground_prox(unsigned int) { return value(INT_MIN, INT_MAX); }
void proximity_start(uint8_t) { called(); }
void proximity_stop(void) { called(); }
int8_t get_imu_model(void) { return static_cast<int8_t>(value(0, 1)); }
int8_t mpu9250_magnetometer_setup(void) { return static_cast<int8_t>(value(-1, 0)); }

// ---------------------------------------------------------------- camera
namespace {
// Sized to MAX_BUFF_SIZE, so AddressSanitizer can report a read that runs on past its end.
uint8_t g_image[MAX_BUFF_SIZE];
}  // namespace
// Stores 0xFFF5, 0xFFF6, 0xFFF7 or, through the zero case of value(), 0. The address arguments are
// ignored and the result is 0 each time.
int ReadEE(int, int, int* DataOut, int) {
  *DataOut = value(0xFFF5, 0xFFF7);
  return 0;
}
int tl_poxxxx_init_cam(void) { return value(0, 0xFFFF); }
int tl_poxxxx_config_cam(unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, int) {
  called();
  return 0;
}
void tl_poxxxx_write_cam_registers(void) { called(); }
// The buffer passed in is neither read nor written here, so a capture leaves its contents as they
// were.
void tl_poxxxx_launch_capture(char*) { called(); }
void tl_poxxxx_wait_img_ready(void) { called(); }
// Now and then held by another consumer.
uint8_t* cam_get_last_image_ptr(void) { return value(0, 7) == 0 ? nullptr : g_image; }
// g_image is static, so there is nothing to free and the pointer stays valid after a release.
void dcmi_release_last_image_ptr(void) { called(); }

// ---------------------------------------------------------------- microphones
namespace {
// A fixed block of 640 samples. mic_get_buffer_ptr hands out its start each time, and no fake
// refills it.
int16_t g_samples[640];
}  // namespace
int tl_get_micro_volume(unsigned int) { return value(0, 4095); }
int16_t* mic_get_buffer_ptr(void) {
  called();
  return g_samples;
}

// ---------------------------------------------------------------- sound, card, attitude
void tl_init_sound(void) { called(); }
void tl_play_sound(int, int) { called(); }
void tl_close_sound(void) { called(); }
void playMelody(song_selection_t, play_melody_option_t, melody_t*) { called(); }
void stopCurrentMelody(void) { called(); }
void dac_play(uint16_t freq) {
  called();
  // A check on the caller: 100 and 10000 pass, while 99 or 10001 aborts and the input is saved.
  if (freq < 100 || freq > 10000) std::abort();  // the loop limits it
}
void dac_stop(void) { called(); }
uint8_t sdio_is_present(void) { return static_cast<uint8_t>(value(0, 1)); }
uint8_t sdio_connect(void) { return static_cast<uint8_t>(value(0, 1)); }
uint8_t sdio_disconnect(void) { return static_cast<uint8_t>(value(0, 1)); }
// Can return a NaN or plus or minus 1e30, as the spherical accelerometer reading can.
float get_magnetic_field(uint8_t) { return fvalue(); }
int16_t get_pitch(void) { return static_cast<int16_t>(value(-32768, 32767)); }
int16_t get_roll(void) { return static_cast<int16_t>(value(-32768, 32767)); }
int16_t get_yaw(void) { return static_cast<int16_t>(value(-32768, 32767)); }
uint8_t get_acc_accuracy(void) { return static_cast<uint8_t>(value(0, 3)); }
uint8_t get_gyro_accuracy(void) { return static_cast<uint8_t>(value(0, 3)); }
uint8_t get_mag_accuracy(void) { return static_cast<uint8_t>(value(0, 3)); }
int get_ground_ambient_light(unsigned int) { return value(INT_MIN, INT_MAX); }

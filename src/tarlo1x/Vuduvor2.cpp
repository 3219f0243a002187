/*
 * Serves a host over one byte channel with two command languages, and lets an IR remote drive the
 * motors whenever no byte is waiting. The first byte picks the language: with the high bit set it
 * opens a binary sequence, otherwise a text line. Text commands parse their line from the shared
 * buffer and answer at once, while binary commands append raw bytes to that buffer and the
 * sequence is answered at its closing zero byte. An image command only reserves its place in the
 * reply, and the pixels are copied in just before sending. The state is in globals without locks,
 * so the functions here belong to one thread.
 */
#include "tarlo1x/Vuduvor2.h"

#include <cstdint>
#include <cstring>

#include "audio/audio_thread.h"
#include "audio/microphone.h"
#include "audio/play_melody.h"
#include "behaviors.h"
#include "button.h"
#include "camera/dcmi_camera.h"
#include "ch.h"
#include "leds.h"
#include "sdio.h"
#include "sensors/VL53L0X/VL53L0X.h"
#include "sensors/ground.h"
#include "sensors/imu.h"
#include "sensors/mpu9250.h"
#include "sensors/proximity.h"
#include "tarlo1x/DataEEPROM.h"
#include "tarlo1x/I2C/tl_I2C_protocol.h"
#include "tarlo1x/a_d/advance_ad_scan/tl_acc.h"
#include "tarlo1x/a_d/advance_ad_scan/tl_micro.h"
#include "tarlo1x/a_d/advance_ad_scan/tl_prox.h"
#include "tarlo1x/acc_gyro/tl_lsm330.h"
#include "tarlo1x/camera/fast_2_timer/tl_common.h"
#include "tarlo1x/codec/tl_sound.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_led.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_motors.h"
#include "tarlo1x/motor_led/advance_one_timer/tl_remote_control.h"
#include "tarlo1x/motor_led/tl_init_port.h"
#include "tarlo1x/utility/utility.h"
#include "tarlo1x/vuduvor2_link.h"
#include "tarlo1x/vuduvor2_text.h"

namespace {

// One buffer serves as text input line, text reply and binary reply. It is exactly large enough
// for the largest image with its header: 3 + 4136 = 4139.
constexpr int kBufferSize = 4139;
constexpr int kImageHeader = 3;
// The largest image whose reply, header included, fits the buffer.
constexpr int kMaxImage = kBufferSize - kImageHeader;
// The length of the block that code 9 reads: one flag byte, two 16-bit values, one LED byte,
// twelve colour bytes and one sound byte.
constexpr int kRxBlock = 19;
// The microphones' latest sample block: 160 frames of four 16-bit samples.
constexpr int kMicBlock = 1280;
// The payload length of code 119: 24 + 3 + 8 register values, as register_image spreads them.
constexpr int kRegisterImage = 35;
// The register image of code 119 goes to this 8-bit address.
constexpr char kImageDevice = static_cast<char>(0xB0);

// The loop is entered once; its state lives for the power cycle.
char buffer[kBufferSize];
// The byte last taken by the main loop, a text line or a sequence. It carries the first byte of a
// command from the main loop into text_line or binary_sequence.
char c;
// The number of bytes in use in the buffer: the length of the line while text is read, the length
// of the collected reply during a binary sequence.
int i;
int selector;
int use_bt;
// The values last requested, not measurements: the E command reports these speeds, whereas Q asks
// the motor layer for the steps.
int speedl, speedr, positionl, positionr;
int cam_mode, cam_width, cam_heigth, cam_zoom, cam_size, cam_x1, cam_y1;
int HWversion;
// 1 from a binary image command until fill_image has put the pixels in place.
char wait_cam;
// Where in the buffer the pending image's pixels begin, just behind its three header bytes.
uint16_t cam_start_index;
// The remote key last acted on, so that a key which stays in the receiver is not carried out again
// on each poll.
char ir_last_move;
// 1 while start_sound regards the sound output as initialised; play_sound sets it back to 0 when
// it closes the output.
char first;
int LED_nbr, LED_action, sound, mod, reg, val;
// Block payloads land here and not in the buffer, which may already hold replies of earlier
// commands in the same sequence.
char rx_buff[kRxBlock];
uint8_t rgb_value[12];
int accx, accy, accz;
int gyrox, gyroy, gyroz;
TypeAccSpheric accelero;
int16_t pitch, roll, yaw;
uint8_t acc_accuracy, gyro_accuracy, mag_accuracy;

// Either character ends a line, so CR LF yields a second, empty end, which text_line skips before
// the next line.
bool line_end(char b) { return b == '\n' || b == '\r'; }

// ------------------------------------------------------------ the channel

// Waits until the channel delivers a byte.
void wait_byte(char* out) {
  // Polls without a time limit: a host that stops in mid-command holds the loop here, and the IR
  // remote is not polled meanwhile.
  while (vuduvor2_link_getchar(out) == 0) {
  }
}

// The cast makes the result 0 to 255 whether or not plain char is signed on the target.
uint8_t payload_byte(void) {
  char b;
  wait_byte(&b);
  return static_cast<uint8_t>(b);
}

// A 16-bit payload value, low byte first: 0 to 65535.
int payload_u16(void) {
  // The low byte has a statement of its own because C++ leaves the order of two calls inside one
  // sum open. Bytes 0x58 0x02 give 88 + 256 * 2 = 600.
  const int lo = payload_byte();
  return lo + 256 * payload_byte();
}

// Sends straight from the given string and leaves the buffer alone, so the input line can still be
// parsed afterwards.
void say(const char* text) { vuduvor2_link_send(text, static_cast<int>(strlen(text))); }

// A text reply, formatted into the buffer and sent.
template <typename... Args>
void reply(const char* fmt, Args... args) {
  // This overwrites the input line, so a command must scan its arguments before its first reply.
  const int n = dirida_format(buffer, sizeof buffer, fmt, args...);
  vuduvor2_link_send(buffer, n);
}

// ------------------------------------------------------------ binary replies

// Puts the frame of the sequence's image command into its place.
void fill_image(void) {
  // Cleared before the wait, so that send_reply does not fill the same image twice after a second
  // image command has already done so.
  wait_cam = 0;
  tl_poxxxx_wait_img_ready();
  const uint8_t* img = cam_get_last_image_ptr();
  if (img != nullptr) {
    // The release belongs to this branch alone: it gives back the pointer that was just obtained,
    // and with a null pointer there is nothing to give back.
    memcpy(buffer + cam_start_index, img, static_cast<size_t>(cam_size));
    dcmi_release_last_image_ptr();
  } else {
    // The image memory is held elsewhere: zeros rather than stale bytes.
    memset(buffer + cam_start_index, 0, static_cast<size_t>(cam_size));
  }
}

// Sends what the sequence has collected.
void send_reply(void) {
  // A sequence made up only of commands without a reply, such as D or P, causes no write at all.
  if (i == 0) return;
  // The reserved gap must hold its pixels before the bytes leave, so the wait for the camera
  // happens here and not in the image command.
  if (wait_cam == 1) fill_image();
  vuduvor2_link_send(buffer, i);
  i = 0;
}

// Makes room for one command's whole reply. A sequence whose replies
// outgrow the buffer is answered in more than one write: the host still
// gets every byte, each command's reply whole and in command order.
void make_room(int n) {
  // A reply that fills the buffer to the last byte still fits. Three microphone blocks take 3840
  // bytes; a fourth would need 5120, so the first three are sent and the fourth starts at index 0.
  if (i + n > kBufferSize) send_reply();
}

// Keeps the low 8 bits and does not check the bounds: the caller must have reserved the space with
// make_room.
void put8(int v) { buffer[i++] = static_cast<char>(v & 0xFF); }
// Low byte first, the same order as payload_u16 reads. Negative values go out in two's complement:
// -2 becomes 0xFE 0xFF.
void put16(int v) {
  put8(v);
  put8(v >> 8);
}
// Copies the bit pattern instead of converting the value, then sends it low byte first: 1.0 is
// 0x3F800000 and goes out as 00 00 80 3F.
void put_float(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  for (int k = 0; k < 4; ++k) put8(static_cast<int>(u >> (8 * k)));
}

// ------------------------------------------------------------ sound

void start_sound(void) {
  // Initialises on first use and again after play_sound has closed the output; calls in between do
  // nothing.
  if (first == 0) {
    tl_init_sound();
    first = 1;
  }
}

// Acts on the global `sound`, which the T command has just scanned. Any value outside 1 to 5,
// including 0 and negative ones, means stop.
void play_sound(void) {
  // Runs for the stop case too, so the tl_close_sound below comes after an initialisation even if
  // nothing has been played yet.
  start_sound();
  switch (sound) {
    case 1: playMelody(MARIO, ML_FORCE_CHANGE, NULL); break;
    case 2: playMelody(UNDERWORLD, ML_FORCE_CHANGE, NULL); break;
    case 3: playMelody(STARWARS, ML_FORCE_CHANGE, NULL); break;
    case 4: tl_play_sound(7294, 3732); break;    // 4 kHz
    case 5: tl_play_sound(11028, 8016); break;   // 10 kHz
    default:
      tl_close_sound();
      stopCurrentMelody();
      // Makes the next start_sound initialise the output again after this close.
      first = 0;
      break;
  }
}

// 1 when a card is present and connects; a present card is disconnected
// again right after.
uint8_t sd_state(void) {
  // An empty slot is reported without touching the bus; a card that is present but fails to
  // connect also gives 0.
  if (sdio_is_present() == 0) return 0;
  const uint8_t ok = sdio_connect() == 0 ? 1 : 0;
  sdio_disconnect();
  return ok;
}

// ------------------------------------------------------------ IR remote

struct Key {
  int left, right;
};
// Wheel speeds indexed by the key's number. Key 2 drives both wheels forward and 8 both backward,
// 4 and 6 run them in opposite directions, and 5 stops.
constexpr Key kKeys[10] = {{0, 0},       {300, 600},  {600, 600},   {600, 300},   {-600, 600},
                           {0, 0},       {600, -600}, {-300, -600}, {-600, -600}, {-600, -300}};

// Turns a new remote key into motor speeds. The main loop calls it only when the channel has no
// byte, so commands from the host go first.
void poll_remote(void) {
  const unsigned char k = tl_get_data();
  // With address 8 the mask leaves 0 and the key counts; address 9 leaves 1 and the key is
  // ignored. As ir_last_move starts at 0, key 0 does nothing until some other key has been acted
  // on.
  const unsigned char a = tl_get_address();
  // Address 0 or 8, and a key other than the last one acted on.
  if ((a & ~0x08u) != 0 || k == static_cast<unsigned char>(ir_last_move)) return;
  if (k == 0) {
    // The 10 kHz tone; the speeds stay and are sent again.
    start_sound();
    tl_play_sound(11028, 8016);
  } else if (k <= 9) {
    // The speeds go through the globals shared with the D command, so E also reports what the
    // remote has set.
    speedl = kKeys[k].left;
    speedr = kKeys[k].right;
  } else {
    // Keys above 9 stop both motors.
    speedl = 0;
    speedr = 0;
  }
  tl_set_speed_left(speedl);
  tl_set_speed_right(speedr);
  ir_last_move = static_cast<char>(k);
}

// ------------------------------------------------------------ text commands

enum class Rev : uint8_t { kAll, kOnly13, kNot13 };
// One line of a help text and the board revisions on which it is shown.
struct HelpLine {
  Rev rev;
  const char* text;
};

// The help sent when use_bt is 1. Lines that exist in two variants, such as the one for b, carry
// opposite revisions so that exactly one of them appears.
constexpr HelpLine kRadioHelp[] = {
    {Rev::kAll, "\n"},
    {Rev::kAll, "\"A\"               Accelerometer\r\n"},
    {Rev::kAll, "\"B,#\"             Body led 0=off 1=on 2=inverse\r\n"},
    {Rev::kOnly13, "\"b\"               Battery value\r\n"},
    {Rev::kNot13, "\"b\"               Battery state (1=ok, 0=low)\r\n"},
    {Rev::kAll, "\"C\"               Selector position\r\n"},
    {Rev::kAll, "\"D,#,#\"           Set motor speed left,right\r\n"},
    {Rev::kAll, "\"E\"               Get motor speed left,right\r\n"},
    {Rev::kAll, "\"F,#\"             Front led 0=off 1=on 2=inverse\r\n"},
    {Rev::kAll, "\"G\"               IR receiver\r\n"},
    {Rev::kOnly13, "\"g\"               Gyro\r\n"},
    {Rev::kAll, "\"H\"               Help\r\n"},
    {Rev::kAll, "\"I\"               Get camera parameter\r\n"},
    {Rev::kAll, "\"J,#,#,#,#,#,#\"   Set camera parameter mode,width,heigth,zoom(1,4 or 8),x1,y1\r\n"},
    {Rev::kAll, "\"K\"               Calibrate proximity sensors\r\n"},
    {Rev::kAll, "\"L,#,#\"           Led number,0=off 1=on 2=inverse\r\n"},
    {Rev::kAll, "\"M\"               Floor sensors\r\n"},
    {Rev::kAll, "\"N\"               Proximity\r\n"},
    {Rev::kAll, "\"O\"               Light sensors\r\n"},
    {Rev::kAll, "\"P,#,#\"           Set motor position left,right\r\n"},
    {Rev::kAll, "\"Q\"               Get motor position left,right\r\n"},
    {Rev::kAll, "\"R\"               Reset tarlo\r\n"},
    {Rev::kAll, "\"S\"               Stop tarlo and turn off leds\r\n"},
    {Rev::kAll, "\"T,#\"             Play sound 1-5 else stop sound\r\n"},
    {Rev::kOnly13, "\"t\"               Temperature\r\n"},
    {Rev::kAll, "\"U\"               Get microphone amplitude\r\n"},
    {Rev::kAll, "\"V\"               Version of DirIda\r\n"},
    {Rev::kAll, "\"W\"               Write I2C (mod,reg,val)\r\n"},
    {Rev::kAll, "\"Y\"               Read I2C val=(mod,reg)\r\n"},
};

// The help sent when use_bt is 0. It has its own column widths and revision marks, so a new
// command needs a line in both tables.
constexpr HelpLine kUsbHelp[] = {
    {Rev::kAll, "\n"},
    {Rev::kNot13, "\"A\"       Accelerometer\r\n"},
    {Rev::kOnly13, "\"b\"       Battery value\r\n"},
    {Rev::kNot13, "\"b\"       Battery state (1=ok, 0=low)\r\n"},
    {Rev::kAll, "\"B,#\"       Body led 0=off 1=on 2=inverse\r\n"},
    {Rev::kAll, "\"C\"       Selector position\r\n"},
    {Rev::kAll, "\"D,#,#\"   Set motor speed left,right\r\n"},
    {Rev::kAll, "\"E\"       Get motor speed left,right\r\n"},
    {Rev::kAll, "\"F,#\"       Front led 0=off 1=on 2=inverse\r\n"},
    {Rev::kAll, "\"G\"       IR receiver\r\n"},
    {Rev::kAll, "\"H\"       Help\r\n"},
    {Rev::kAll, "\"I\"         Get camera parameter\r\n"},
    {Rev::kAll, "\"J,#,#,#,#,#,#\" Set camera parameter mode,width,heigth,zoom(1,4 or 8),x1,y1\r\n"},
    {Rev::kAll, "\"K\"       Calibrate proximity sensors\r\n"},
    {Rev::kAll, "\"L,#,#\"   Led number,0=off 1=on 2=inverse\r\n"},
    {Rev::kAll, "\"M\"       Floor sensors\r\n"},
    {Rev::kAll, "\"N\"       Proximity\r\n"},
    {Rev::kAll, "\"O\"       Light sensors\r\n"},
    {Rev::kAll, "\"P,#,#\"   Set motor position left,right\r\n"},
    {Rev::kAll, "\"Q\"       Get motor position left,right\r\n"},
    {Rev::kAll, "\"R\"       Reset tarlo\r\n"},
    {Rev::kAll, "\"S\"       Stop tarlo and turn off leds\r\n"},
    {Rev::kAll, "\"T,#\"       Play sound 1-5 else stop sound\r\n"},
    {Rev::kAll, "\"U\"       Get microphone amplitude\r\n"},
    {Rev::kAll, "\"V\"       Version of DirIda\r\n"},
    {Rev::kAll, "\"W\"         Write I2C (mod,reg,val)\r\n"},
    {Rev::kAll, "\"Y\"         Read I2C val=(mod,reg)\r\n"},
};

// The array length is deduced, so one function serves both tables. Each line is sent by itself,
// and the help never has to fit the buffer.
template <size_t N>
void send_help(const HelpLine (&lines)[N]) {
  const bool v13 = isTarloVersion1_3() != 0;
  // On a 1.3 board v13 is true and kOnly13 lines match; on other boards v13 is false and kNot13
  // lines match, because their comparison with kOnly13 is false too.
  for (const HelpLine& l : lines)
    if (l.rev == Rev::kAll || (l.rev == Rev::kOnly13) == v13) say(l.text);
}

// Arguments of the line in `buffer`, parsed with `fmt`.
template <typename... Ptrs>
void scan(const char* fmt, Ptrs... p) {
  // Collecting the pack into one array makes the compiler reject a target that is not an int, and
  // sizeof...(p) keeps the count in step with the arguments.
  int* const args[] = {p...};
  dirida_scan(buffer, fmt, args, static_cast<int>(sizeof...(p)));
}

// The host is told first and then has 500 ms, 400 with the LED signal and 100 after it, to clear
// the surroundings. The second message goes out only when tl_calibrate_ir has returned.
void calibrate_with_signal(void) {
  say("k, Starting calibration - Remove any object in sensors range\r\n");
  tl_set_led(8, 1);
  chThdSleepMilliseconds(400);
  tl_led_clear();
  chThdSleepMilliseconds(100);
  tl_calibrate_ir();
  say("k, Calibration finished\r\n");
}

void set_camera(void) {
  // Left out, x1 and y1 centre the window.
  cam_x1 = -1;
  // The -1 must be stored before the scan, because an argument missing from the line leaves its
  // variable as it was.
  cam_y1 = -1;
  scan("J,%d,%d,%d,%d,%d,%d\r", &cam_mode, &cam_width, &cam_heigth, &cam_zoom, &cam_x1, &cam_y1);
  // In 64-bit arithmetic: large arguments make a large size, not a wrapped
  // one, and a negative size is no size either.
  int64_t size = static_cast<int64_t>(cam_width) * cam_heigth;
  // Each mode but 0 counts two bytes per pixel. 51 x 40 makes 4080 bytes and is accepted; 52 x 40
  // makes 4160, above the limit of 4136, and falls back to 40 x 40.
  if (cam_mode != 0) size *= 2;
  if (size > kMaxImage || size < 0) {
    // Only mode and size are replaced; the zoom and the window position from the line stay in
    // force.
    cam_mode = 1;
    cam_width = 40;
    cam_heigth = 40;
    size = 3200;
  }
  // The binary image command reserves and copies this many bytes, so it has to change together
  // with the width, height and mode.
  cam_size = static_cast<int>(size);
  tl_poxxxx_init_cam();
  // The window on the sensor is the image size times the zoom: 40 pixels at zoom 4 cover 160.
  const int64_t window_w = static_cast<int64_t>(cam_width) * cam_zoom;
  const int64_t window_h = static_cast<int64_t>(cam_heigth) * cam_zoom;
  // Centres within 640 x 480: a window 160 wide starts at 240, and one 160 high starts at 160. A
  // -1 given in the line has the same effect as leaving the value out.
  if (cam_x1 == -1) cam_x1 = static_cast<int>((640 - window_w) / 2);
  if (cam_y1 == -1) cam_y1 = static_cast<int>((480 - window_h) / 2);
  tl_poxxxx_config_cam(static_cast<unsigned int>(cam_x1), static_cast<unsigned int>(cam_y1),
                       static_cast<unsigned int>(window_w), static_cast<unsigned int>(window_h),
                       static_cast<unsigned int>(cam_zoom), static_cast<unsigned int>(cam_zoom), cam_mode);
  // Comes last, after the initialisation and the configuration, in the same order as at start-up.
  tl_poxxxx_write_cam_registers();
}

// Steps through the even 8-bit addresses, that is 7-bit addresses 1 to 127, and prints register 0
// of each. A silent device reads as 0, so a 0 does not tell it from a register that holds 0.
void scan_bus(void) {
  for (int a = 2; a <= 254; a += 2) {
    tl_i2cp_enable();
    val = static_cast<uint8_t>(tl_i2cp_read(static_cast<char>(a), 0));
    tl_i2cp_disable();
    reply("%d: %d\r\n", a, val);
  }
}

// Answers the line in the buffer. The letter at its start selects the command, and what follows is
// parsed only by commands that take arguments.
void text_command(void) {
  // Lower-case b, g and t are commands of their own.
  switch (buffer[0]) {
    case 'b':
      reply("b,%d (%d%%)\r\n", static_cast<int>(getBatteryValueRaw()), static_cast<int>(getBatteryValuePercentage()));
      return;
    case 'g':
      reply("g,%d,%d,%d\r\n", getXAxisGyro(), getYAxisGyro(), getZAxisGyro());
      return;
    case 't':
      reply("t,%d\r\n", static_cast<int>(getTemperature()));
      return;
    default:
      break;
  }
  // Has to come before the scans, whose formats begin with the capital letter: "d,100,100" is
  // parsed as "D,100,100". The letters b, g and t have returned by now and are not folded.
  if (buffer[0] >= 'a' && buffer[0] <= 'z') buffer[0] = static_cast<char>(buffer[0] - 'a' + 'A');
  switch (buffer[0]) {
    case 'A':
      reply("a,%d,%d,%d\r\n", tl_get_acc_filtered(0, 1), tl_get_acc_filtered(1, 1), tl_get_acc_filtered(2, 1));
      break;
    case 'B':
      scan("B,%d\r", &LED_action);
      tl_set_body_led(static_cast<unsigned int>(LED_action));
      say("b\r\n");
      break;
    case 'C':
      // Refreshes only the reported position; the channel chosen at start-up stays as it is.
      selector = getselector();
      reply("c,%d\r\n", selector);
      break;
    case 'D':
      scan("D,%d,%d\r", &speedl, &speedr);
      tl_set_speed_left(speedl);
      tl_set_speed_right(speedr);
      say("d\r\n");
      break;
    case 'E':
      reply("e,%d,%d\r\n", speedl, speedr);
      break;
    case 'F':
      scan("F,%d\r", &LED_action);
      tl_set_front_led(static_cast<unsigned int>(LED_action));
      say("f\r\n");
      break;
    case 'G':
      reply("g IR check : 0x%x, address : 0x%x, data : 0x%x\r\n", static_cast<unsigned int>(tl_get_check()),
            static_cast<unsigned int>(tl_get_address()), static_cast<unsigned int>(tl_get_data()));
      break;
    case 'H':
      if (use_bt == 1) send_help(kRadioHelp);
      else send_help(kUsbHelp);
      break;
    case 'I':
      reply("i,%d,%d,%d,%d,%d\r\n", cam_mode, cam_width, cam_heigth, cam_zoom, cam_size);
      break;
    case 'J':
      set_camera();
      say("j\r\n");
      break;
    case 'K':
      calibrate_with_signal();
      break;
    case 'L':
      scan("L,%d,%d\r", &LED_nbr, &LED_action);
      tl_set_led(static_cast<unsigned int>(LED_nbr), static_cast<unsigned int>(LED_action));
      say("l\r\n");
      break;
    case 'M':
      reply("m,%d,%d,%d,%d,%d\r\n", get_ground_prox(0), get_ground_prox(1), get_ground_prox(2), get_ground_prox(3),
            get_ground_prox(4));
      break;
    case 'N':
      reply("n,%d,%d,%d,%d,%d,%d,%d,%d\r\n", tl_get_calibrated_prox(0), tl_get_calibrated_prox(1),
            tl_get_calibrated_prox(2), tl_get_calibrated_prox(3), tl_get_calibrated_prox(4),
            tl_get_calibrated_prox(5), tl_get_calibrated_prox(6), tl_get_calibrated_prox(7));
      break;
    case 'O':
      reply("o,%d,%d,%d,%d,%d,%d,%d,%d\r\n", tl_get_ambient_light(0), tl_get_ambient_light(1),
            tl_get_ambient_light(2), tl_get_ambient_light(3), tl_get_ambient_light(4), tl_get_ambient_light(5),
            tl_get_ambient_light(6), tl_get_ambient_light(7));
      break;
    case 'P':
      scan("P,%d,%d\r", &positionl, &positionr);
      tl_set_steps_left(positionl);
      tl_set_steps_right(positionr);
      say("p\r\n");
      break;
    case 'Q':
      reply("q,%d,%d\r\n", tl_get_steps_left(), tl_get_steps_right());
      break;
    case 'R':
      break;
    case 'S':
      // The stored speeds stay: E still reports them.
      tl_set_speed_left(0);
      tl_set_speed_right(0);
      tl_set_led(8, 0);
      say("s\r\n");
      break;
    case 'T':
      scan("T,%d", &sound);
      play_sound();
      say("t\r\n");
      break;
    case 'U':
      reply("u,%d,%d,%d\r\n", tl_get_micro_volume(0), tl_get_micro_volume(1), tl_get_micro_volume(2));
      break;
    case 'V':
      say("v,DirIda protocol version 2.0 for the tarlo2\r\n");
      reply("HW version: %X\r\n", static_cast<unsigned int>(HWversion));
      break;
    case 'W':
      scan("W,%d,%d,%d\r", &mod, &reg, &val);
      tl_i2cp_enable();
      // The result is dropped, so the answer w shows that the command ran, not that the device
      // acknowledged it.
      tl_i2cp_write(static_cast<char>(mod), static_cast<char>(reg), static_cast<char>(val));
      tl_i2cp_disable();
      say("w\r\n");
      break;
    case 'Y':
      scan("Y,%d,%d\r", &mod, &reg);
      // Echoes the address and register before the read; the value follows in a second line. The
      // arguments were scanned beforehand, so overwriting the line does no harm.
      reply("y,%d,%d\r\n", mod, reg);
      tl_i2cp_enable();
      val = static_cast<uint8_t>(tl_i2cp_read(static_cast<char>(mod), static_cast<char>(reg)));
      tl_i2cp_disable();
      reply("y,%d\r\n", val);
      break;
    case 'Z':
      scan_bus();
      break;
    default:
      say("z,Command not found\r\n");
      break;
  }
}

// Reads the line that `c` starts into the buffer and answers it.
void text_line(void) {
  // Line ends left over from the previous line lead into this one.
  while (line_end(c)) wait_byte(&c);
  // The first byte was already taken from the channel, so it is stored here and the loop goes on
  // from index 1.
  buffer[0] = c;
  i = 1;
  // Room for the line, its terminator and a zero byte; a longer line is read
  // to its end and refused.
  bool too_long = false;
  do {
    wait_byte(&c);
    // Stops one short of the end to keep the last place for the zero byte: at most 4138 bytes are
    // stored, with the line end included. Reading goes on afterwards so that the rest of a long
    // line is not taken for new commands.
    if (i < kBufferSize - 1) buffer[i++] = c;
    else too_long = true;
  } while (!line_end(c));
  buffer[i++] = '\0';
  if (too_long) {
    say("z,Line too long\r\n");
    return;
  }
  text_command();
}

// ------------------------------------------------------------ binary commands

void register_image(void) {
  // The whole payload is read before the first register write, so the channel is at the next
  // command whatever happens on the bus.
  uint8_t p[kRegisterImage];
  for (uint8_t& b : p) b = payload_byte();
  tl_i2cp_enable();
  for (int r = 0; r <= 23; ++r) tl_i2cp_write(kImageDevice, static_cast<char>(r), static_cast<char>(p[r]));
  // The payload is packed without gaps while the registers are not: bytes 24 to 26 go to registers
  // 146 to 148, and bytes 27 to 34 to 164 to 171. Register 171 gets p[27 + 171 - 164], which is
  // p[34], the last byte.
  for (int r = 146; r <= 148; ++r) tl_i2cp_write(kImageDevice, static_cast<char>(r), static_cast<char>(p[24 + r - 146]));
  for (int r = 164; r <= 171; ++r) tl_i2cp_write(kImageDevice, static_cast<char>(r), static_cast<char>(p[27 + r - 164]));
  // Register 145 is not part of the payload; it gets the constant 1 after all the others have been
  // written.
  tl_i2cp_write(kImageDevice, static_cast<char>(145), 1);
  tl_i2cp_disable();
}

// Code 9: motors, LEDs, behaviour and sound from one 19-byte block.
void actuator_block(void) {
  // If the block does not arrive, nothing in it is applied and the motors, LEDs and sound stay as
  // they are.
  if (!vuduvor2_link_read_block(rx_buff, kRxBlock)) return;
  const auto* b = reinterpret_cast<const uint8_t*>(rx_buff);
  // Waits until the calibration is over, so the rest of the block takes effect only after that.
  if ((b[0] & 0x01) != 0) calibrate_ir();
  if ((b[0] & 0x02) != 0) enable_obstacle_avoidance();
  else disable_obstacle_avoidance();
  speedl = b[1] + 256 * b[2];
  speedr = b[3] + 256 * b[4];
  // Bit 2 makes the same two values step counts instead of speeds.
  if ((b[0] & 0x04) != 0) {
    tl_set_steps_left(speedl);
    tl_set_steps_right(speedr);
  } else {
    tl_set_speed_left(speedl);
    tl_set_speed_right(speedr);
  }
  set_led(LED1, (b[5] >> 0) & 1);
  set_led(LED3, (b[5] >> 1) & 1);
  set_led(LED5, (b[5] >> 2) & 1);
  set_led(LED7, (b[5] >> 3) & 1);
  set_body_led((b[5] >> 4) & 1);
  set_front_led((b[5] >> 5) & 1);
  // Bytes 6 to 17 hold four colour triples; the last LED, n = 3, takes bytes 15, 16 and 17.
  for (int n = 0; n < 4; ++n)
    set_rgb_led(static_cast<rgb_led_name_t>(n), b[6 + 3 * n], b[7 + 3 * n], b[8 + 3 * n]);
  // Each sound bit acts in turn: bit 5 silences what bits 0 to 4 started.
  const uint8_t snd = b[18];
  if ((snd & 0x01) != 0) playMelody(MARIO, ML_FORCE_CHANGE, NULL);
  if ((snd & 0x02) != 0) playMelody(UNDERWORLD, ML_FORCE_CHANGE, NULL);
  if ((snd & 0x04) != 0) playMelody(STARWARS, ML_FORCE_CHANGE, NULL);
  if ((snd & 0x08) != 0) tl_play_sound(7294, 3732);
  if ((snd & 0x10) != 0) tl_play_sound(11028, 8016);
  if ((snd & 0x20) != 0) {
    tl_close_sound();
    stopCurrentMelody();
  }
  // Tested after the silencing bit, so 0x60 first stops the sound and then starts this melody.
  if ((snd & 0x40) != 0) playMelody(WE_WISH_YOU, ML_FORCE_CHANGE, NULL);
}

// Code 8: nearly every sensor, 103 bytes.
void sensor_packet(void) {
  // Must cover every byte put below, the closing zero included, because put8 does not check. A new
  // field needs a larger number here.
  make_room(103);
  accx = tl_get_acc(0);
  accy = tl_get_acc(1);
  accz = tl_get_acc(2);
  put16(accx);
  put16(accy);
  put16(accz);
  accelero = tl_read_acc_spheric();
  put_float(accelero.acceleration);
  put_float(accelero.orientation);
  put_float(accelero.inclination);
  getAllAxesGyro(&gyrox, &gyroy, &gyroz);
  put16(gyrox);
  put16(gyroy);
  put16(gyroz);
  for (uint8_t axis = 0; axis < 3; ++axis) put_float(get_magnetic_field(axis));
  put8(getTemperature());
  for (unsigned n = 0; n < 8; ++n) put16(tl_get_calibrated_prox(n));
  for (unsigned n = 0; n < 8; ++n) put16(tl_get_ambient_light(n));
  put16(VL53L0X_get_dist_mm());
  for (unsigned n = 0; n < 4; ++n) put16(tl_get_micro_volume(n));
  put16(tl_get_steps_left());
  put16(tl_get_steps_right());
  put16(static_cast<int>(getBatteryValueRaw()));
  // Connects to a present card and disconnects it for each packet, so the request costs more than
  // reading stored values.
  put8(sd_state());
  put8(tl_get_check());
  put8(tl_get_address());
  put8(tl_get_data());
  selector = getselector();
  put8(selector);
  for (unsigned n = 0; n < 3; ++n) put16(get_ground_prox(n));
  for (unsigned n = 0; n < 3; ++n) put16(get_ground_ambient_light(n));
  put8(0);
}

// Code 18: attitude and a subset of the sensors, 53 bytes.
void attitude_packet(void) {
  // The sum is 6 for attitude, 3 accuracies, 1 temperature, 16 proximity, 2 distance, 8
  // microphones, 4 steps, 2 battery, 1 each for card, remote key and selector, 6 ground, 1 button
  // and 1 closing zero: 53.
  make_room(53);
  pitch = get_pitch();
  roll = get_roll();
  yaw = get_yaw();
  put16(pitch);
  put16(roll);
  put16(yaw);
  acc_accuracy = get_acc_accuracy();
  gyro_accuracy = get_gyro_accuracy();
  mag_accuracy = get_mag_accuracy();
  put8(acc_accuracy);
  put8(gyro_accuracy);
  put8(mag_accuracy);
  put8(getTemperature());
  for (unsigned n = 0; n < 8; ++n) put16(tl_get_calibrated_prox(n));
  put16(VL53L0X_get_dist_mm());
  for (unsigned n = 0; n < 4; ++n) put16(tl_get_micro_volume(n));
  put16(tl_get_steps_left());
  put16(tl_get_steps_right());
  put16(static_cast<int>(getBatteryValueRaw()));
  put8(sd_state());
  put8(tl_get_data());
  selector = getselector();
  put8(selector);
  for (unsigned n = 0; n < 3; ++n) put16(get_ground_prox(n));
  put8(button_get_state());
  put8(0);
}

// Code 19: a tone of the block's frequency, 0 for silence.
void tone_block(void) {
  if (!vuduvor2_link_read_block(rx_buff, 2)) return;
  // The bytes 0xB8 0x01 give 184 + 256 = 440.
  const int f = static_cast<uint8_t>(rx_buff[0]) + 256 * static_cast<uint8_t>(rx_buff[1]);
  if (f == 0) {
    dac_stop();
    return;
  }
  // Limits the tone to 100 to 10000, so 50 plays as 100 and 12000 as 10000. Zero was handled above
  // and never becomes 100.
  dac_play(static_cast<uint16_t>(f < 100 ? 100 : f > 10000 ? 10000 : f));
}

// Carries out one command of a sequence. Replies are appended to the buffer and payload is
// consumed here, so a zero in the payload does not end the sequence. A command whose block read
// fails adds no reply.
void binary_command(uint8_t code) {
  switch (code) {
    case 8:
      sensor_packet();
      break;
    case 9:
      actuator_block();
      break;
    case 10:  // RGB LEDs
      for (uint8_t& b : rgb_value) b = payload_byte();
      for (int n = 0; n < 4; ++n)
        set_rgb_led(static_cast<rgb_led_name_t>(n), rgb_value[3 * n], rgb_value[3 * n + 1], rgb_value[3 * n + 2]);
      break;
    case 11:  // button
      make_room(1);
      put8(button_get_state());
      break;
    case 12:  // microphone volumes
      make_room(8);
      for (unsigned n = 0; n < 4; ++n) put16(tl_get_micro_volume(n));
      break;
    case 13:  // distance
      make_room(2);
      put16(VL53L0X_get_dist_mm());
      break;
    case 14:  // SD card
      make_room(1);
      put8(sd_state());
      break;
    case 15:  // magnetometer
      if (!vuduvor2_link_read_block(rx_buff, 1)) break;
      // The setup runs only for value 1 with IMU model 0; the zero byte is returned in either
      // case.
      if (rx_buff[0] == 1 && get_imu_model() == 0) mpu9250_magnetometer_setup();
      make_room(1);
      put8(0);
      break;
    case 16:  // proximity service
      if (!vuduvor2_link_read_block(rx_buff, 1)) break;
      // Stopping first is needed to change the rate, because proximity_start does nothing while
      // the service runs. Value 1 then starts mode 0, value 2 starts mode 1, and other values
      // leave it stopped.
      proximity_stop();
      if (rx_buff[0] == 1) proximity_start(0);
      else if (rx_buff[0] == 2) proximity_start(1);
      make_room(1);
      put8(0);
      break;
    case 17:  // distance sensor
      if (!vuduvor2_link_read_block(rx_buff, 1)) break;
      if (rx_buff[0] == 0) VL53L0X_stop();
      else VL53L0X_start();
      make_room(1);
      put8(0);
      break;
    case 18:
      attitude_packet();
      break;
    case 19:
      tone_block();
      break;
    case 'A':
      accelero = tl_read_acc_spheric();
      make_room(12);
      put_float(accelero.acceleration);
      put_float(accelero.orientation);
      put_float(accelero.inclination);
      break;
    case 'D':
      speedl = payload_u16();
      speedr = payload_u16();
      tl_set_speed_left(speedl);
      tl_set_speed_right(speedr);
      break;
    case 'E':
      make_room(4);
      put16(speedl);
      put16(speedr);
      break;
    case 'I':
      // A second image in one sequence: the first is put in place before
      // the image memory is used again.
      if (wait_cam == 1) fill_image();
      // Reserves header and pixels together, so the image is never split between two writes.
      make_room(kImageHeader + cam_size);
      tl_poxxxx_launch_capture(buffer);
      put8(cam_mode);
      put8(cam_width);
      put8(cam_heigth);
      cam_start_index = static_cast<uint16_t>(i);
      // Skips over the place of the pixels. Later commands append behind it, and the reply keeps
      // the command order although the image arrives last.
      i += cam_size;
      wait_cam = 1;
      break;
    case 'L': {
      const uint8_t led = payload_byte();
      const uint8_t value = payload_byte();
      // In binary form, numbers 8 and 9 are redirected to the body and front LEDs; other numbers
      // go to tl_set_led unchanged.
      if (led == 8) tl_set_body_led(value);
      else if (led == 9) tl_set_front_led(value);
      else tl_set_led(led, value);
      break;
    }
    case 'M':
      make_room(8);
      for (unsigned n = 0; n < 4; ++n) put16(get_ground_prox(n));
      break;
    case 'N':
      make_room(16);
      for (unsigned n = 0; n < 8; ++n) put16(tl_get_calibrated_prox(n));
      break;
    case 'O':
      make_room(16);
      for (unsigned n = 0; n < 8; ++n) put16(tl_get_ambient_light(n));
      break;
    case 'P':
      positionl = payload_u16();
      positionr = payload_u16();
      tl_set_steps_left(positionl);
      tl_set_steps_right(positionr);
      break;
    case 'Q':
      make_room(4);
      put16(tl_get_steps_left());
      put16(tl_get_steps_right());
      break;
    case 'U': {
      make_room(kMicBlock);
      // The samples are copied in at once, so the reply does not depend on the microphone's memory
      // when it is sent later.
      const int16_t* samples = mic_get_buffer_ptr();
      memcpy(buffer + i, samples, kMicBlock);
      i += kMicBlock;
      break;
    }
    case 'W':
      mod = payload_byte();
      reg = payload_byte();
      val = payload_byte();
      tl_i2cp_enable();
      tl_i2cp_write(static_cast<char>(mod), static_cast<char>(reg), static_cast<char>(val));
      tl_i2cp_disable();
      break;
    case 'Y':
      mod = payload_byte();
      reg = payload_byte();
      tl_i2cp_enable();
      val = static_cast<uint8_t>(tl_i2cp_read(static_cast<char>(mod), static_cast<char>(reg)));
      tl_i2cp_disable();
      make_room(1);
      put8(val);
      break;
    case 'a':
      make_room(6);
      for (unsigned n = 0; n < 3; ++n) put16(tl_get_acc_filtered(n, 1));
      break;
    case 'b':
      make_room(2);
      put16(static_cast<int>(getBatteryValueRaw()));
      break;
    case 'g':
      getAllAxesGyro(&gyrox, &gyroy, &gyroz);
      make_room(6);
      put16(gyrox);
      put16(gyroy);
      put16(gyroz);
      break;
    case 't':
      make_room(1);
      put8(getTemperature());
      break;
    case 'u':
      make_room(6);
      for (unsigned n = 0; n < 3; ++n) put16(tl_get_micro_volume(n));
      break;
    case 'w':
      register_image();
      break;
    default:
      break;  // no such command: no payload, no reply
  }
}

// Runs the sequence that `c` starts, up to its zero byte, and answers it.
void binary_sequence(void) {
  // Needed because text_line leaves its line length in `i`, which would otherwise be sent as part
  // of this reply.
  i = 0;
  do {
    // A command byte is the negated code: 0xF8 is code 8, and 0xBF is 'A' (0x41). Letters thus
    // have the high bit set and cannot be mistaken for text.
    binary_command(static_cast<uint8_t>(-static_cast<uint8_t>(c)));
    wait_byte(&c);
  } while (c != 0);
  send_reply();
}

constexpr const char kWelcome[] =
    "\f\aWELCOME to the DirIda protocol on Tarlo\r\nthe Dunvik education robot type \"H\" for help\r\n";

}  // namespace

// Sets up the hardware and the protocol's state, greets the host and then serves commands; the
// loop has no exit, so the function does not return.
int run_vuduvor2(void) {
  tl_init_motors();
  selector = getselector();
  // Positions 3 and 15 choose the radio channel, the others USB. This is decided once, and it must
  // precede the first send or read.
  use_bt = selector == 3 || selector == 15 ? 1 : 0;
  vuduvor2_link_select(use_bt);
  tl_i2cp_init();
  tl_init_remote_control();
  ReadEE(0x7F, 0xFFFE, &HWversion, 1);

  speedl = speedr = positionl = positionr = 0;
  LED_nbr = LED_action = sound = mod = reg = val = 0;
  ir_last_move = 0;
  first = 0;
  cam_start_index = 0;

  // The camera defaults: a 40 x 40 colour image, from a centred window four
  // times its size subsampled by four.
  cam_mode = 1;
  cam_width = 40;
  cam_heigth = 40;
  // Zoom 8 makes the window 320 x 320, which the call below centres at x = 160 and y = 80.
  cam_zoom = 8;
  cam_size = 3200;
  cam_x1 = cam_y1 = 0;
  wait_cam = 0;
  // In position 15 the mode thread has set the camera up for the
  // co-processor's image stream.
  if (selector != 15) {
    tl_poxxxx_init_cam();
    tl_poxxxx_config_cam((640 - 40 * 8) / 2, (480 - 40 * 8) / 2, 40 * 8, 40 * 8, 8, 8, 1);
    tl_poxxxx_write_cam_registers();
  }

  tl_acc_calibr();
  // Sent after the whole setup, so a host that waits for this text finds its commands served.
  say(kWelcome);

  for (;;) {
    if (vuduvor2_link_getchar(&c) == 0) {
      poll_remote();
      continue;
    }
    // The high bit separates the languages: 0x80 to 0xFF start a sequence and 0x01 to 0x7F a text
    // line, while a stray zero byte is dropped.
    if ((static_cast<uint8_t>(c) & 0x80) != 0) binary_sequence();
    else if (c != 0) text_line();
  }
}

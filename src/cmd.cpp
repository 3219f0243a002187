/*
 * Provides a command shell over USB: a table of text commands and the thread that supplies the
 * shell. shell_start launches that thread, which creates a shell once USB is active and another
 * after one ends; the shell looks names up in shell_commands and calls the handler with its
 * arguments. Handlers convert the text, call the module concerned and print the outcome. The
 * camera handlers build on each other: cam_conf1 stores settings that cam_conf2 applies, then
 * cam_dcmi_prepare, cam_capture and cam_send follow in that order. The config commands share one
 * parameter tree, and the card tests share static buffers.
 */
#include "cmd.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/audio_thread.h"
#include "audio/microphone.h"
#include "audio/play_melody.h"
#include "audio/play_sound_file.h"
#include "camera/camera.h"
#include "camera/dcmi_camera.h"
#include "ch.h"
#include "chprintf.h"
#include "chtest/test.h"
#include "config_flash_storage.h"
#include "fat.h"
#include "ff.h"
#include "hal.h"
#include "leds.h"
#include "motors.h"
#include "parameter/parameter.h"
#include "sdio.h"
#include "sensors/battery_level.h"
#include "spi_comm.h"
#include "usbcfg.h"

// Root of the parameter tree that the config commands print, change, save and load; it is defined
// elsewhere.
extern parameter_namespace_t parameter_root;

// The Aseba library's integer mathematics, exported but not in its headers.
extern "C" int16_t aseba_sqrt(int16_t num);
extern "C" int16_t aseba_atan2(int16_t y, int16_t x);

namespace {

// Sizes are in bytes and go through THD_WORKING_AREA_SIZE, which adds room for the thread
// structure and its saved context. Handlers run on the shell's stack, so large local buffers count
// against these 1024 bytes.
constexpr size_t kShellStack = 1024;
constexpr tprio_t kShellPrio = NORMALPRIO;
constexpr size_t kTestStack = 256;

// Path buffer of `tree`.
char fbuff[SCAN_FILES_PATH_SIZE];

// Camera settings collected by cam_conf1 and cam_conf2.
uint8_t cmd_fmt = 0;
// The settings are kept as plain bytes and cast back to their enum types in cmd_cam_set_conf2.
uint8_t cmd_subx = 0;
uint8_t cmd_suby = 0;
uint16_t cmd_x1 = 0;
uint16_t cmd_y1 = 0;
uint16_t cmd_width = 0;

// The cast works because a ChibiOS serial USB driver begins with the same method table pointer as
// a sequential stream. Handlers that send raw bytes write here and not to chp, so their data goes
// to USB whatever stream the shell was given.
BaseSequentialStream* usb_stream() { return reinterpret_cast<BaseSequentialStream*>(&SDU1); }

// ---- files

void cmd_mount(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  if (mountSDCard()) chprintf(chp, "FS: f_mount() succeeded\r\n");
  else chprintf(chp, "FS: f_mount() failed. Is the SD card inserted?\r\n");
}

void cmd_unmount(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  // Success is silent; only a failed unmount prints a line.
  if (!unmountSDCard()) chprintf(chp, "FS: f_mount() unmount failed\r\n");
}

void cmd_getlabel(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argv;
  if (argc > 0) {
    chprintf(chp, "Usage: getlabel\r\n");
    chprintf(chp, "       Gets and prints FAT label\r\n");
    return;
  }
  // A FAT volume label has up to 11 characters, plus the terminator.
  char label[12];
  DWORD serial = 0;
  const FRESULT err = f_getlabel("", label, &serial);
  if (err == FR_OK) {
    chprintf(chp, "LABEL: %s\r\n", label);
    chprintf(chp, "  S/N: 0x%X\r\n", serial);
  } else {
    chprintf(chp, "FS: f_getlabel failed.\r\n");
    fverbose_error(chp, err);
  }
}

void cmd_setlabel(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: setlabel label\r\n");
    chprintf(chp, "       Sets FAT label (no spaces)\r\n");
    return;
  }
  const FRESULT err = f_setlabel(argv[0]);
  if (err == FR_OK) {
    chprintf(chp, "FS: f_setlabel(%s) succeeded.\r\n", argv[0]);
  } else {
    chprintf(chp, "FS: f_setlabel(%s) failed.\r\n", argv[0]);
    fverbose_error(chp, err);
  }
}

// The path is built in the static fbuff, which keeps it off the shell's stack but allows one
// listing at a time.
void cmd_tree(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  fbuff[0] = '\0';
  scan_files(chp, fbuff);
}

void cmd_free(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  DWORD clusters = 0;
  FATFS* fsp = nullptr;
  if (f_getfree("/", &clusters, &fsp) != FR_OK) {
    chprintf(chp, "FS: f_getfree() failed\r\n");
    return;
  }
  // Clusters times sectors per cluster is a count of 512-byte sectors, so half of it is KB and a
  // 2048th of it is MB, both rounded down. 1000 clusters of 8 sectors are 8000 sectors: 4096000 B,
  // 4000 KB and 3 MB.
  const uint32_t c = clusters;
  const uint32_t s = getSDCardClusterSize();
  chprintf(chp, "FS: %lu free clusters\r\n    %lu sectors per cluster\r\n", static_cast<unsigned long>(c),
           static_cast<unsigned long>(s));
  chprintf(chp, "%lu B free\r\n", static_cast<unsigned long>(c * s * 512U));
  chprintf(chp, "%lu KB free\r\n", static_cast<unsigned long>(c * s / 2U));
  chprintf(chp, "%lu MB free\r\n", static_cast<unsigned long>(c * s / 2048U));
}

void cmd_mkdir(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: mkdir dirName\r\n");
    chprintf(chp, "       Creates directory with dirName (no spaces)\r\n");
    return;
  }
  const FRESULT err = f_mkdir(argv[0]);
  if (err == FR_OK) {
    chprintf(chp, "FS: f_mkdir(%s) succeeded\r\n", argv[0]);
  } else {
    chprintf(chp, "FS: f_mkdir(%s) failed\r\n", argv[0]);
    fverbose_error(chp, err);
  }
}

void cmd_hello(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argv;
  if (argc > 0) {
    chprintf(chp, "Usage: hello\r\n");
    chprintf(chp, "       Creates hello.txt with 'Hello World'\r\n");
    return;
  }
  FIL fsrc;
  // FA_CREATE_ALWAYS empties a hello.txt that already exists.
  const FRESULT err = f_open(&fsrc, "hello.txt", FA_READ | FA_WRITE | FA_CREATE_ALWAYS);
  if (err != FR_OK) {
    chprintf(chp, "FS: f_open(\"hello.txt\") failed.\r\n");
    fverbose_error(chp, err);
    return;
  }
  chprintf(chp, "FS: f_open(\"hello.txt\") succeeded\r\n");
  // f_puts returns the number of characters written, or a negative value on failure.
  if (f_puts("Hello World", &fsrc) >= 0) chprintf(chp, "FS: f_puts(\"Hello World\",\"hello.txt\") succeeded\r\n");
  else chprintf(chp, "FS: f_puts(\"Hello World\",\"hello.txt\") failed\r\n");
  f_close(&fsrc);
}

void cmd_cat(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: cat filename\r\n");
    chprintf(chp, "       Echos filename (no spaces)\r\n");
    return;
  }
  FIL fsrc;
  FRESULT err = f_open(&fsrc, argv[0], FA_READ);
  if (err != FR_OK) {
    chprintf(chp, "FS: f_open(%s) failed.\r\n", argv[0]);
    fverbose_error(chp, err);
    return;
  }
  // Chunks of 255 bytes and a terminator: a chunk shows up to its first
  // zero byte, and the next chunk is read while the last one was full.
  char buffer[256];
  // A file whose length is a multiple of 255 needs one more read to find its end: 510 bytes take
  // reads of 255, 255 and 0, and the 0 ends the loop.
  UINT read = 0;
  do {
    err = f_read(&fsrc, buffer, sizeof buffer - 1, &read);
    if (err != FR_OK) {
      chprintf(chp, "FS: f_read() failed\r\n");
      fverbose_error(chp, err);
      // The file is open at this point, so this early return has to close it as the normal path
      // does.
      f_close(&fsrc);
      return;
    }
    buffer[read] = '\0';
    chprintf(chp, "%s", buffer);
  } while (read == sizeof buffer - 1);
  chprintf(chp, "\r\n");
  f_close(&fsrc);
}

// ---- sound

void cmd_sound_file_play(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: sf_play pathToTheMusic\r\n");
    return;
  }
  playSoundFile(argv[0], SF_FORCE_CHANGE, 44100);
}

void cmd_sound_file_stop(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)chp;
  (void)argc;
  (void)argv;
  stopCurrentSoundFile();
}

void cmd_sound_file_volume(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: sf_volume value\r\n");
    return;
  }
  setSoundFileVolume(static_cast<uint8_t>(atoi(argv[0])));
}

void cmd_melody_play(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    static const char* const kMelodies[] = {
        "1) IMPOSSIBLE_MISSION,\r\n",        "2) WE_ARE_THE_CHAMPIONS,\r\n", "3) RUSSIA,\r\n",
        "4) MARIO,\r\n",                     "5) UNDERWORLD,\r\n",           "6) MARIO_START,\r\n",
        "7) MARIO_DEATH,\r\n",               "8) MARIO_FLAG,\r\n",           "9) WALKING,\r\n",
        "10) PIRATES_OF_THE_CARIBBEAN,\r\n", "11) SIMPSON,\r\n",             "12) STARWARS,\r\n",
        "13) SANDSTORMS,\r\n",               "14) SEVEN_NATION_ARMY\r\n",
    };
    chprintf(chp, "Usage: ml_play numberOfTheMelody\r\n");
    chprintf(chp, "melodies availables :\r\n");
    for (const char* line : kMelodies) chprintf(chp, "%s", line);
    return;
  }
  // The menu counts from 1 and the enum value passed on counts from 0, so 1 selects value 0 and 14
  // selects value 13. The printed list therefore has to keep the order of song_selection_t.
  playMelody(static_cast<song_selection_t>(static_cast<uint8_t>(atoi(argv[0]) - 1)), ML_FORCE_CHANGE, NULL);
}

void cmd_melody_stop(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)chp;
  (void)argc;
  (void)argv;
  stopCurrentMelody();
}

void cmd_audio_play(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: audio_play freq\r\nfreq=100..20000 Hz\r\n");
    return;
  }
  dac_play(static_cast<uint16_t>(atoi(argv[0])));
}

void cmd_audio_stop(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)chp;
  (void)argc;
  (void)argv;
  dac_stop();
}

// ---- microphones

void cmd_volume(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: volume mic_num.\r\nmic_num=0..3\r\n");
    return;
  }
  chprintf(chp, "%d\r\n", mic_get_volume(static_cast<uint8_t>(atoi(argv[0]))));
}

// Sends one microphone buffer as a binary frame: the bytes 0xAA 0x55, the size with its high byte
// first, then that many bytes of samples. A size of 640 is sent as 0x02 0x80. A reader on the host
// needs the marker and the size to find the frame in the shell's text.
void cmd_mic_data(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)chp;
  (void)argc;
  (void)argv;
  const uint16_t size = mic_buffer_get_size();
  const uint8_t header[4] = {0xAA, 0x55, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size & 0xFF)};
  streamWrite(usb_stream(), header, sizeof header);
  // The ready flag is cleared before the wait, so a buffer completed before the request does not
  // end the loop at once.
  mic_buffer_ready_reset();
  while (!mic_buffer_is_ready()) {
  }
  streamWrite(usb_stream(), reinterpret_cast<const uint8_t*>(mic_get_buffer_ptr()), size);
}

// ---- system

void cmd_mem(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argv;
  if (argc > 0) {
    chprintf(chp, "Usage: mem\r\n");
    return;
  }
  size_t total = 0;
  // NULL selects the default heap. The call returns the number of free fragments and stores their
  // total size; the core figure below is separate, being memory that no allocator has taken yet.
  const size_t fragments = chHeapStatus(NULL, &total);
  chprintf(chp, "core free memory : %u bytes\r\n", static_cast<unsigned>(chCoreGetStatusX()));
  chprintf(chp, "heap fragments     : %u\r\n", static_cast<unsigned>(fragments));
  chprintf(chp, "heap free total    : %u bytes\r\n", static_cast<unsigned>(total));
}

void cmd_threads(BaseSequentialStream* chp, int argc, char* argv[]) {
  // Indexed by p_state, so the names must come in the kernel's own order, which CH_STATE_NAMES
  // provides.
  static const char* const kStates[] = {CH_STATE_NAMES};
  (void)argv;
  if (argc > 0) {
    chprintf(chp, "Usage: threads\r\n");
    return;
  }
  chprintf(chp, "        addr        stack prio refs         state\r\n");
  // Walking the registry holds a reference on the current thread so that it cannot vanish while it
  // is printed. chRegNextThread drops that reference and takes one on the next thread, so leaving
  // the loop early would keep a thread referenced. It is also why the count is printed as p_refs -
  // 1.
  thread_t* tp = chRegFirstThread();
  do {
    chprintf(chp, "%08lx %08lx %4lu %4lu %9s\r\n", reinterpret_cast<uintptr_t>(tp),
             reinterpret_cast<uintptr_t>(tp->p_ctx.r13), static_cast<unsigned long>(tp->p_prio),
             static_cast<unsigned long>(tp->p_refs - 1), kStates[tp->p_state]);
    tp = chRegNextThread(tp);
  } while (tp != NULL);
}

// Runs the ChibiOS test suite with its output on the shell's stream, passed as the thread
// argument, and hands the result over as the exit message.
void test_thd(void* arg) { chThdExit(TestThread(static_cast<BaseSequentialStream*>(arg))); }

void cmd_test(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argv;
  if (argc > 0) {
    chprintf(chp, "Usage: test\r\n");
    return;
  }
  // The test thread runs at the shell's own priority, with its stack taken from the default heap.
  // NULL means that the heap had no room.
  thread_t* tp = chThdCreateFromHeap(NULL, THD_WORKING_AREA_SIZE(kTestStack), chThdGetPriorityX(), test_thd, chp);
  if (tp == NULL) {
    chprintf(chp, "out of memory\r\n");
    return;
  }
  // Blocks the shell until the tests end and releases the thread, which gives its memory back to
  // the heap.
  chThdWait(tp);
}

void cmd_readclock(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  // These are fixed numbers, not readings from the clock hardware, so they must be edited whenever
  // the clock setup changes.
  chprintf(chp, "SYSCLK: %i \n HCLK: %i \n PCLK1  %i \n PCLK2 %i \n", 168000000, 168000000, 42000000, 84000000);
}

// The core's single-precision square-root instruction.
float vsqrt(float x) {
#if defined(__ARM_FP)
  // The t constraint places both operands in single-precision floating-point registers, as the
  // instruction requires.
  float r;
  __asm__("vsqrt.f32 %0, %1" : "=t"(r) : "t"(x));
  return r;
#else
  return __builtin_sqrtf(x);
#endif
}

void cmd_sqrt(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 2) {
    chprintf(chp, "Usage: sqrt mode int\r\nModes: a (aseba), b (math), c (assembler) is default mode\r\n");
    return;
  }
  // The number is cut to 16 bits: 65536 becomes 0, and text without digits also gives 0.
  const uint16_t n = static_cast<uint16_t>(atoi(argv[1]));
  const char mode = argv[0][0];
  uint16_t result;
  time_measurement_t tm;
  chTMObjectInit(&tm);
  // The calculation is timed inside the kernel lock, so that thread switches and interrupts that
  // use the kernel cannot lengthen it. Nothing between lock and unlock may block or print, which
  // is why the output comes after chSysUnlock.
  chSysLock();
  chTMStartMeasurementX(&tm);
  // The b and c results lose their fraction in the cast: the root of 1000 is about 31.62 and
  // prints as 31. A mode letter other than a or b takes the last branch.
  if (mode == 'a') result = static_cast<uint16_t>(aseba_sqrt(static_cast<int16_t>(n)));
  else if (mode == 'b') result = static_cast<uint16_t>(sqrtf(n));
  else result = static_cast<uint16_t>(vsqrt(n));
  chTMStopMeasurementX(&tm);
  chSysUnlock();
  chprintf(chp, "sqrt(%u) = %u \r\n", n, result);
  chprintf(chp, "time: %u \r\n", static_cast<unsigned>(tm.last));
}

void cmd_atan2(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 3) {
    chprintf(chp, "Usage: atan2 mode a b\r\nModes: a (aseba), b (math) is default mode\r\n");
    return;
  }
  // The first number is y and the second is x, the order in which atan2 takes them.
  const int16_t a = static_cast<int16_t>(atoi(argv[1]));
  const int16_t b = static_cast<int16_t>(atoi(argv[2]));
  const char mode = argv[0][0];
  int16_t result;
  time_measurement_t tm;
  chTMObjectInit(&tm);
  chSysLock();
  chTMStartMeasurementX(&tm);
  if (mode == 'a') result = aseba_atan2(a, b);
  else result = static_cast<int16_t>(atan2f(a, b) * 32768.0f / static_cast<float>(M_PI));
  chTMStopMeasurementX(&tm);
  chSysUnlock();
  chprintf(chp, "atan2(%d, %d) = %d \r\n", a, b, result);
  chprintf(chp, "time: %u \r\n", static_cast<unsigned>(tm.last));
}

// ---- configuration

// A namespace at `depth`, its parameters, its subtree, then (when
// `siblings`) the namespaces that follow it at the same depth.
void print_namespace(BaseSequentialStream* chp, parameter_namespace_t* ns, int depth, bool siblings) {
  // With siblings false the loop ends after one namespace. The recursive call below passes true,
  // because a subtree includes everything at its inner levels. Each level of nesting takes another
  // frame on the shell's stack.
  for (; ns != NULL; ns = siblings ? ns->next : NULL) {
    for (int i = 0; i < depth; i++) chprintf(chp, "  ");
    chprintf(chp, "%s:\r\n", ns->id);
    for (parameter_t* p = ns->parameter_list; p != NULL; p = p->next) {
      for (int i = 0; i < depth + 1; i++) chprintf(chp, "  ");
      // A parameter without a value is reported and skipped here, so the reads below run only on
      // defined ones.
      if (!parameter_defined(p)) {
        chprintf(chp, "%s: [not set]\r\n", p->id);
        continue;
      }
      switch (p->type) {
        case PARAMETER_TYPE_SCALAR:
          chprintf(chp, "%s: %f\r\n", p->id, parameter_scalar_read(p));
          break;
        case PARAMETER_TYPE_BOOLEAN:
          chprintf(chp, "%s: %s\r\n", p->id, parameter_boolean_read(p) ? "true" : "false");
          break;
        case PARAMETER_TYPE_INTEGER:
          chprintf(chp, "%s: %d\r\n", p->id, static_cast<int>(parameter_integer_read(p)));
          break;
        case PARAMETER_TYPE_STRING: {
          char buf[64];
          parameter_string_read(p, buf, sizeof buf);
          chprintf(chp, "%s: %s\r\n", p->id, buf);
          break;
        }
        default:
          chprintf(chp, "%s: unknown type %d\r\n", p->id, p->type);
          break;
      }
    }
    if (ns->subspaces != NULL) print_namespace(chp, ns->subspaces, depth + 1, true);
  }
}

void cmd_config_tree(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc == 0) {
    print_namespace(chp, &parameter_root, 0, true);
    return;
  }
  // The argument is a path looked up from the root, and NULL means that nothing matches.
  parameter_namespace_t* ns = parameter_namespace_find(&parameter_root, argv[0]);
  if (ns == NULL) {
    chprintf(chp, "Cannot find subtree.\r\n");
    return;
  }
  // The subtree asked for, not the namespaces that follow it.
  print_namespace(chp, ns, 0, false);
}

// Changes the parameter tree in memory; config_save is the command that stores it. A successful
// change prints nothing, so config_tree is the way to see the result.
void cmd_config_set(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 2) {
    chprintf(chp, "Usage: config_set /parameter/url value.\r\n");
    return;
  }
  parameter_t* p = parameter_find(&parameter_root, argv[0]);
  if (p == NULL) {
    chprintf(chp, "Could not find parameter \"%s\"\r\n", argv[0]);
    return;
  }
  switch (p->type) {
    case PARAMETER_TYPE_BOOLEAN:
      if (strcmp(argv[1], "true") == 0) parameter_boolean_set(p, true);
      else if (strcmp(argv[1], "false") == 0) parameter_boolean_set(p, false);
      else chprintf(chp, "Invalid value for boolean parameter, must be true or false.\r\n");
      break;
    case PARAMETER_TYPE_INTEGER: {
      char* end = NULL;
      const long value = strtol(argv[1], &end, 10);
      // strtol leaves end at the start of the text when it finds no digits, which separates bad
      // input from a real 0. Text after the digits is ignored: 12abc sets 12.
      if (end == argv[1]) chprintf(chp, "Invalid value for integer parameter.\r\n");
      else parameter_integer_set(p, static_cast<int32_t>(value));
      break;
    }
    case PARAMETER_TYPE_STRING:
      parameter_string_set(p, argv[1]);
      break;
    default:
      chprintf(chp, "%s: unknown type %d\r\n", p->id, p->type);
      break;
  }
}

void cmd_config_save(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  // The storage area lies between the two symbols, and their distance is its size in bytes.
  const size_t size = static_cast<size_t>(_config_end - _config_start);
  config_save(_config_start, size, &parameter_root);
  // Loading the block straight back is the check on the save: OK means that config_load accepted
  // what is now stored.
  if (config_load(&parameter_root, _config_start)) chprintf(chp, "OK.\r\n");
  else chprintf(chp, "Save failed.\r\n");
}

void cmd_config_load(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  if (config_load(&parameter_root, _config_start)) chprintf(chp, "OK.\r\n");
  else chprintf(chp, "Load failed.\r\n");
}

void cmd_config_erase(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)chp;
  (void)argc;
  (void)argv;
  // Only the stored copy is erased. This handler leaves the parameter tree in memory alone, so a
  // config_save afterwards can write it again.
  config_erase(_config_start);
}

// ---- camera

// A camera setting's answer: `done`, or `failed` with the driver's code.
void camera_result(BaseSequentialStream* chp, int8_t err, const char* done, const char* failed) {
  // done is printed as plain text, but failed is used as a format string and needs exactly one
  // integer conversion for the code.
  if (err == 0) chprintf(chp, "%s", done);
  else chprintf(chp, failed, err);
}

void register_result(BaseSequentialStream* chp, int8_t err) {
  camera_result(chp, err, "Register written correctly\r\n", "Cannot write register (%d)\r\n");
}

void cmd_cam_set_brightness(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: cam_brightness value.\r\nDefault=0, max=127, min=-128.\r\n");
    return;
  }
  // The cast is signed because brightness runs from -128 to 127, while contrast below is an
  // unsigned byte.
  register_result(chp, cam_set_brightness(static_cast<int8_t>(atoi(argv[0]))));
}

void cmd_cam_set_contrast(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: cam_contrast value.\r\nDefault=64, max=255, min=0.\r\n");
    return;
  }
  register_result(chp, cam_set_contrast(static_cast<uint8_t>(atoi(argv[0]))));
}

// Only stores the settings; the camera sees nothing until cam_conf2 runs. Input is not refused: a
// format other than 0 counts as grey, and a subsampling other than 1 or 2 counts as x4, so 3 gives
// x4. The printed lines show what was taken.
void cmd_cam_set_conf1(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 3) {
    chprintf(chp,
             "Usage: cam_conf1 format subsampling_x subsampling_y\r\nformat: 0=color, 1=grey\r\nsubsampling: 1, 2, "
             "4\r\n");
    return;
  }
  if (atoi(argv[0]) == 0) {
    cmd_fmt = FORMAT_COLOR;
    chprintf(chp, "Registered color format\r\n");
  } else {
    cmd_fmt = FORMAT_GREYSCALE;
    chprintf(chp, "Registered greyscale format\r\n");
  }
  switch (atoi(argv[1])) {
    case 1:
      cmd_subx = SUBSAMPLING_X1;
      chprintf(chp, "Registered x subsampling x1\r\n");
      break;
    case 2:
      cmd_subx = SUBSAMPLING_X2;
      chprintf(chp, "Registered x subsampling x2\r\n");
      break;
    default:
      cmd_subx = SUBSAMPLING_X4;
      chprintf(chp, "Registered x subsampling x4\r\n");
      break;
  }
  switch (atoi(argv[2])) {
    case 1:
      cmd_suby = SUBSAMPLING_X1;
      chprintf(chp, "Registered y subsampling x1\r\n");
      break;
    case 2:
      cmd_suby = SUBSAMPLING_X2;
      chprintf(chp, "Registered y subsampling x2\r\n");
      break;
    default:
      cmd_suby = SUBSAMPLING_X4;
      chprintf(chp, "Registered y subsampling x4\r\n");
      break;
  }
}

void cmd_cam_set_conf2(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 4) {
    chprintf(chp, "Usage: cam_conf2 x1 y1 width height\r\n");
    return;
  }
  // The window is combined with whatever format and subsampling cam_conf1 last stored. Before its
  // first run those three are 0 and are cast to the enums as they are, so cam_conf1 belongs before
  // this command.
  cmd_x1 = static_cast<uint16_t>(atoi(argv[0]));
  cmd_y1 = static_cast<uint16_t>(atoi(argv[1]));
  cmd_width = static_cast<uint16_t>(atoi(argv[2]));
  const int8_t err =
      cam_advanced_config(static_cast<format_t>(cmd_fmt), cmd_x1, cmd_y1, cmd_width,
                          static_cast<uint16_t>(atoi(argv[3])), static_cast<subsampling_t>(cmd_subx),
                          static_cast<subsampling_t>(cmd_suby));
  camera_result(chp, err, "Configuration set correctly\r\n", "Cannot set configuration (%d)\r\n");
}

void cmd_cam_set_mirror(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 2) {
    chprintf(chp, "Usage: cam_mirror vertical_en horizontal_en\r\n1=enabled, 0=disabled\r\n");
    return;
  }
  const int8_t err = cam_set_mirror(static_cast<uint8_t>(atoi(argv[0])), static_cast<uint8_t>(atoi(argv[1])));
  camera_result(chp, err, "Mirroring set correctly\r\n", "Cannot set mirroring (%d)\r\n");
}

void cmd_cam_set_gain(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 3) {
    chprintf(chp,
             "Usage: cam_gain red_gain green_gain blue_gain\r\nThis command disable auto white "
             "balance.\r\nDefault: r=94, g=64, b=93\r\n");
    return;
  }
  const int8_t err = cam_set_rgb_gain(static_cast<uint8_t>(atoi(argv[0])), static_cast<uint8_t>(atoi(argv[1])),
                                      static_cast<uint8_t>(atoi(argv[2])));
  camera_result(chp, err, "Gain set correctly\r\n", "Cannot set gain (%d)\r\n");
}

void cmd_cam_set_awb(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: cam_awb awb_en.\r\n1=enabled, 0=disabled\r\n");
    return;
  }
  const int8_t err = cam_set_awb(static_cast<uint8_t>(atoi(argv[0])));
  camera_result(chp, err, "White balance set correctly\r\n", "Cannot set white balance (%d)\r\n");
}

void cmd_cam_set_ae(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: cam_ae ae_en.\r\n1=enabled, 0=disabled\r\n");
    return;
  }
  const int8_t err = cam_set_ae(static_cast<uint8_t>(atoi(argv[0])));
  camera_result(chp, err, "Auto exposure set correctly\r\n", "Cannot set auto exposure (%d)\r\n");
}

void cmd_cam_set_exposure(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 2) {
    chprintf(chp,
             "Usage: cam_exposure integral fractional\r\nUnit is line time; total integration time = (integral + "
             "fractional/256) line time.\r\nDefault: integral=128, fractional=0\r\n");
    return;
  }
  // The two numbers form a fixed-point time in lines: 128 and 128 mean 128 + 128/256, or 128.5
  // line times.
  const int8_t err = cam_set_exposure(static_cast<uint16_t>(atoi(argv[0])), static_cast<uint8_t>(atoi(argv[1])));
  camera_result(chp, err, "Exposure time set correctly\r\n", "Cannot set exposure time (%d)\r\n");
}

void cmd_cam_dcmi_prepare(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 1) {
    chprintf(chp, "Usage: cam_dcmi_prepare capture_mode\r\ncapture_mode: 0=oneshot, 1=continuous\r\n");
    return;
  }
  const int mode = atoi(argv[0]);
  // Capture mode and buffering are both set before dcmi_prepare, which acts on them. A mode other
  // than 0 turns on the second buffer, and cam_send later checks that setting to decide whether to
  // send one image or two.
  dcmi_set_capture_mode(static_cast<capture_mode_t>(mode));
  if (mode != 0) dcmi_enable_double_buffering();
  else dcmi_disable_double_buffering();
  if (dcmi_prepare() == 0) chprintf(chp, "DCMI prepared.\r\n");
  else chprintf(chp, "Cannot prepare dcmi, image size too big.\r\n");
}

void cmd_cam_dcmi_unprepare(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  dcmi_unprepare();
  chprintf(chp, "DCMI released correctly\r\n");
}

void cmd_cam_capture(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)chp;
  (void)argc;
  (void)argv;
  // SPI communication stays suspended from before the capture starts until the image is ready. The
  // handler blocks for that whole time, and a return added in between would have to resume SPI
  // first.
  spi_comm_suspend();
  dcmi_capture_start();
  wait_image_ready();
  spi_comm_resume();
}

void cmd_cam_send(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  // Capture has to stop before the buffers are sent; otherwise a continuous capture could
  // overwrite an image during the transfer. If the stop fails, nothing is sent.
  if (dcmi_capture_stop() != 0) {
    chprintf(chp, "DCMI stop stream error\r\n");
    return;
  }
  // The length in bytes comes from the current camera configuration, so a cam_conf2 between
  // capture and sending would change how much is sent.
  const uint32_t size = cam_get_image_size();
  if (dcmi_double_buffering_enabled()) {
    chprintf(chp, "The 2 images will be sent within 5 seconds\r\n");
    // The image goes out as raw bytes with no header on the same USB stream as the text. The pause
    // is what separates the two and gives the host time to start receiving.
    chThdSleepMilliseconds(5000);
    streamWrite(usb_stream(), dcmi_get_first_buffer_ptr(), size);
    chThdSleepMilliseconds(3000);
    streamWrite(usb_stream(), dcmi_get_second_buffer_ptr(), size);
  } else {
    chprintf(chp, "The image will be sent within 5 seconds\r\n");
    chThdSleepMilliseconds(5000);
    streamWrite(usb_stream(), dcmi_get_last_image_ptr(), size);
  }
}

// ---- LEDs, motors, battery

void cmd_set_led(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 2) {
    chprintf(chp,
             "Usage: set_led led_num led_value\r\nled_num: 0-3=small leds, 4=body led, 5=front led\r\nvalue: 0=off, "
             "1=on, 2=toggle\r\n");
    return;
  }
  const uint8_t led = static_cast<uint8_t>(atoi(argv[0]));
  const uint8_t value = static_cast<uint8_t>(atoi(argv[1]));
  // Numbers below NUM_LED go to the small LEDs, and the body and front LEDs have their own calls.
  // Other numbers are ignored without a message; -1, for instance, becomes 255 in the cast.
  if (led < NUM_LED) set_led(static_cast<led_name_t>(led), value);
  else if (led == 4) set_body_led(value);
  else if (led == 5) set_front_led(value);
}

void cmd_set_speed(BaseSequentialStream* chp, int argc, char* argv[]) {
  if (argc != 2) {
    chprintf(chp, "Usage: set_speed left right\r\nspeed: %d..%d\r\n", -MOTOR_SPEED_LIMIT, MOTOR_SPEED_LIMIT);
    return;
  }
  const int16_t left = static_cast<int16_t>(atoi(argv[0]));
  const int16_t right = static_cast<int16_t>(atoi(argv[1]));
  // Echoes the speeds after conversion to 16 bits, which are the values handed to the motors. This
  // handler does not compare them with MOTOR_SPEED_LIMIT.
  chprintf(chp, "lspeed=%d, rspeed=%d\r\n", left, right);
  right_motor_set_speed(right);
  left_motor_set_speed(left);
}

void cmd_get_battery(BaseSequentialStream* chp, int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  chprintf(chp, "Battery raw value = %d\r\n", get_battery_raw());
}

// ---- SD card driver test

constexpr int kSdcBurst = 16;
// Two blocks for writes and the erase test, one spare byte for the
// unaligned reads.
uint8_t sdc_buf[2 * MMCSD_BLOCK_SIZE + 1];
// Receives what the erase test reads back, while sdc_buf keeps the pattern that was written.
uint8_t sdc_cmp[2 * MMCSD_BLOCK_SIZE];
// The blocks the write and erase tests overwrite.
constexpr uint32_t kSdcTestBlocks = 3;
uint8_t sdc_saved[kSdcTestBlocks * MMCSD_BLOCK_SIZE];

// Reads for one second, `n` blocks at a time; false on a read error.
bool sdc_bench(BaseSequentialStream* chp, const char* label, uint32_t block, uint8_t* buf, uint32_t n) {
  chprintf(chp, "%s", label);
  uint32_t blocks = 0;
  const systime_t start = chVTGetSystemTime();
  // The same blocks are read again and again. The loop body runs before the time is checked, so at
  // least one read is counted, and the last read may finish slightly after the second is over.
  do {
    if (sdcRead(&SDCD1, block, buf, n)) {
      chprintf(chp, "failed\r\n");
      return false;
    }
    blocks += n;
  } while (chVTIsSystemTimeWithinX(start, start + MS2ST(1000)));
  chprintf(chp, "%D blocks/S, %D bytes/S\r\n", static_cast<long>(blocks), static_cast<long>(blocks * MMCSD_BLOCK_SIZE));
  return true;
}

bool sdc_read_test(BaseSequentialStream* chp, uint32_t block) {
  uint8_t* aligned = sdc_buf;
  uint8_t* unaligned = sdc_buf + 1;
  // The 16-block reads go to the comparison buffer and beyond: give them room.
  static uint8_t burst[kSdcBurst * MMCSD_BLOCK_SIZE + 1];
  // The && chain stops at the first benchmark that fails and returns false. Adding 1 to a buffer
  // address makes it unaligned, which is why both buffers have a spare byte.
  return sdc_bench(chp, "Single block aligned read performance:           ", block, aligned, 1) &&
         sdc_bench(chp, "16 sequential blocks aligned read performance:   ", block, burst, kSdcBurst) &&
         sdc_bench(chp, "Single block unaligned read performance:         ", block, unaligned, 1) &&
         sdc_bench(chp, "16 sequential blocks unaligned read performance: ", block, burst + 1, kSdcBurst);
}

// Writes the two blocks the caller has prepared in sdc_buf, then reads the first one back into the
// same buffer. The caller's pattern is gone afterwards, so it has to be laid down again before
// another pass.
bool sdc_write_pass(BaseSequentialStream* chp, uint32_t block) {
  chprintf(chp, "Writing...");
  if (sdcWrite(&SDCD1, block, sdc_buf, 2)) {
    chprintf(chp, "failed\r\n");
    return false;
  }
  chprintf(chp, "OK\r\n");
  // Overwriting the buffer first means that its old contents cannot pass for data read from the
  // card.
  memset(sdc_buf, 0x55, 2 * MMCSD_BLOCK_SIZE);
  chprintf(chp, "Reading...");
  if (sdcRead(&SDCD1, block, sdc_buf, 1)) {
    chprintf(chp, "failed\r\n");
    return false;
  }
  chprintf(chp, "OK\r\n");
  return true;
}

bool sdc_write_test(BaseSequentialStream* chp, uint32_t block) {
  memset(sdc_buf, 0xAA, 2 * MMCSD_BLOCK_SIZE);
  if (!sdc_write_pass(chp, block)) return false;
  // Only the first block gets the new pattern, a ramp that starts at 8 and wraps to 0 at byte 248.
  // The second still holds the 0x55 fill from the first pass and is written like that.
  for (unsigned i = 0; i < MMCSD_BLOCK_SIZE; i++) sdc_buf[i] = static_cast<uint8_t>(i + 8);
  return sdc_write_pass(chp, block);
}

bool sdc_erase_test(BaseSequentialStream* chp, uint32_t block) {
  memset(sdc_buf, 0, sizeof sdc_buf);
  memset(sdc_cmp, 0, sizeof sdc_cmp);
  // The pattern repeats every 84 bytes, which does not divide 512, so the two blocks differ: the
  // first begins with 7 and the second with 15.
  for (unsigned i = 0; i < 2 * MMCSD_BLOCK_SIZE; i++) sdc_buf[i] = static_cast<uint8_t>((i + 7) % 84);
  if (sdcWrite(&SDCD1, block, sdc_buf, 2)) {
    chprintf(chp, "sdcErase() test write failed\r\n");
    return false;
  }
  // The range starts one block late on purpose: the first block must survive, which the comparison
  // below checks. It also names block + 2, the third of the blocks that cmd_sdc saves.
  if (sdcErase(&SDCD1, block + 1, block + 2)) {
    chprintf(chp, "sdcErase() failed\r\n");
    return false;
  }
  // The call returns the errors collected by the driver and clears them, so an erase that reported
  // success can still fail here.
  const sdcflags_t errors = sdcGetAndClearErrors(&SDCD1);
  if (errors) {
    chprintf(chp, "sdcErase() yielded error flags: %d\r\n", static_cast<int>(errors));
    return false;
  }
  if (sdcRead(&SDCD1, block, sdc_cmp, 2)) {
    chprintf(chp, "single-block sdcErase() failed\r\n");
    return false;
  }
  if (memcmp(sdc_buf, sdc_cmp, MMCSD_BLOCK_SIZE) != 0) {
    chprintf(chp, "sdcErase() non-erased block compare failed\r\n");
    return false;
  }
  // The test is only that the data changed. SD cards may read erased blocks as all zeros or all
  // ones, so no particular value can be expected.
  if (memcmp(sdc_buf + MMCSD_BLOCK_SIZE, sdc_cmp + MMCSD_BLOCK_SIZE, MMCSD_BLOCK_SIZE) == 0) {
    chprintf(chp, "sdcErase() erased block compare failed\r\n");
    return false;
  }
  if (sdcErase(&SDCD1, block, block + 2)) {
    chprintf(chp, "multi-block sdcErase() failed\r\n");
    return false;
  }
  if (sdcRead(&SDCD1, block, sdc_cmp, 2)) {
    chprintf(chp, "single-block sdcErase() failed\r\n");
    return false;
  }
  // After the second erase, which starts at the first block, both blocks must differ from the
  // pattern; one that still matches fails the test.
  if (memcmp(sdc_buf, sdc_cmp, MMCSD_BLOCK_SIZE) == 0 ||
      memcmp(sdc_buf + MMCSD_BLOCK_SIZE, sdc_cmp + MMCSD_BLOCK_SIZE, MMCSD_BLOCK_SIZE) == 0) {
    chprintf(chp, "multi-block sdcErase() erased block compare failed\r\n");
    return false;
  }
  return true;
}

void cmd_sdc(BaseSequentialStream* chp, int argc, char* argv[]) {
  static const char* const kModes[] = {"SDV11", "SDV20", "MMC", ""};
  if (argc != 1) {
    chprintf(chp, "Usage: sdc read|write|erase|all\r\n");
    return;
  }
  const bool all = strcmp(argv[0], "all") == 0;
  if (!sdcIsCardInserted(&SDCD1)) {
    chprintf(chp, "Card not inserted, aborting.\r\n");
    return;
  }
  // A card the file system holds stays connected after the test.
  const bool was_connected = SDCD1.state == BLK_READY;
  chprintf(chp, "Connecting... ");
  // The driver's calls return true on failure, here and in the tests above.
  if (sdcConnect(&SDCD1)) {
    chprintf(chp, "failed\r\n");
    return;
  }
  chprintf(chp, "OK\r\n\r\nCard Info\r\n");
  chprintf(chp, "CSD      : %08X %8X %08X %08X \r\n", SDCD1.csd[3], SDCD1.csd[2], SDCD1.csd[1], SDCD1.csd[0]);
  chprintf(chp, "CID      : %08X %8X %08X %08X \r\n", SDCD1.cid[3], SDCD1.cid[2], SDCD1.cid[1], SDCD1.cid[0]);
  const unsigned type = SDCD1.cardmode & SDC_MODE_CARDTYPE_MASK;
  // A type beyond the three named ones is mapped to the last entry, so the index stays inside the
  // array.
  chprintf(chp, "Mode     : %s\r\n", kModes[type < 3 ? type : 3]);
  // Capacity is counted in 512-byte blocks, and 2048 of them make one MB.
  chprintf(chp, "Capacity : %DMB\r\n", static_cast<long>(SDCD1.capacity / 2048));
  // The tests work at a 1024th of the card's capacity. A card of 15728640 blocks, 7680 MB, is
  // tested at block 15360.
  const uint32_t block = SDCD1.capacity / 1024;

  const bool writes = all || strcmp(argv[0], "write") == 0 || strcmp(argv[0], "erase") == 0;
  // The write and erase tests overwrite three blocks that may hold files:
  // they get their contents back afterwards.
  const bool saved = writes && sdcRead(&SDCD1, block, sdc_saved, kSdcTestBlocks) == HAL_SUCCESS;
  // If the old contents could not be read, no test runs, because they could not be put back. A
  // read-only run needs no copy and starts with ok true. An unknown word prints the card
  // information and runs nothing.
  bool ok = !writes || saved;
  if (!ok) chprintf(chp, "failed\r\n");
  if (ok && (all || strcmp(argv[0], "read") == 0)) ok = sdc_read_test(chp, block);
  if (ok && (all || strcmp(argv[0], "write") == 0)) ok = sdc_write_test(chp, block);
  if (ok && (all || strcmp(argv[0], "erase") == 0)) ok = sdc_erase_test(chp, block);
  // Depends on saved, not on ok, so the contents are written back after a failed test as well.
  if (saved) sdcWrite(&SDCD1, block, sdc_saved, kSdcTestBlocks);
  if (!was_connected) sdcDisconnect(&SDCD1);
}

// The shell is given this structure by address and uses it for as long as it runs, so it must be
// static and not a local of the spawning thread.
const ShellConfig shell_cfg = {usb_stream(), shell_commands};

THD_WORKING_AREA(shell_spawn_wa, 2048);

// Keeps at most one shell running. shelltp is NULL while there is none; otherwise it holds a
// reference to the shell thread, checked every 500 ms for termination.
void shell_spawn_thd(void* arg) {
  (void)arg;
  thread_t* shelltp = NULL;
  // Prepares the shell module once, before the first shellCreate.
  shellInit();
  for (;;) {
    if (shelltp == NULL) {
      // USB_ACTIVE means that the host has configured the device; until then the loop only polls.
      if (SDU1.config->usbp->state == USB_ACTIVE) {
        // The shell's stack comes from the heap. A NULL result leaves shelltp empty, so the next
        // round tries again.
        shelltp = shellCreate(&shell_cfg, THD_WORKING_AREA_SIZE(kShellStack), kShellPrio);
        chprintf(usb_stream(), "shell created");
      }
    } else if (chThdTerminatedX(shelltp)) {
      // Dropping the reference lets the kernel return the ended shell's memory to the heap;
      // without it each reconnection would use up more. The next round, half a second later, can
      // then create a new shell.
      chThdRelease(shelltp);
      shelltp = NULL;
    }
    chThdSleepMilliseconds(500);
  }
}

}  // namespace

// The shell compares names from the top until it meets a NULL name, so the last entry must stay
// last. A handler receives the words after the command name, which makes argv[0] its first
// argument. A new command needs a handler and an entry here.
const ShellCommand shell_commands[] = {
    {"mount", cmd_mount},
    {"unmount", cmd_unmount},
    {"getlabel", cmd_getlabel},
    {"setlabel", cmd_setlabel},
    {"tree", cmd_tree},
    {"free", cmd_free},
    {"mkdir", cmd_mkdir},
    {"hello", cmd_hello},
    {"cat", cmd_cat},
    {"sf_play", cmd_sound_file_play},
    {"sf_stop", cmd_sound_file_stop},
    {"sf_volume", cmd_sound_file_volume},
    {"ml_play", cmd_melody_play},
    {"ml_stop", cmd_melody_stop},
    {"mem", cmd_mem},
    {"threads", cmd_threads},
    {"mem", cmd_mem},
    {"threads", cmd_threads},
    {"test", cmd_test},
    {"clock", cmd_readclock},
    {"sqrt", cmd_sqrt},
    {"atan2", cmd_atan2},
    {"config_tree", cmd_config_tree},
    {"config_set", cmd_config_set},
    {"config_save", cmd_config_save},
    {"config_load", cmd_config_load},
    {"config_erase", cmd_config_erase},
    {"cam_brightness", cmd_cam_set_brightness},
    {"cam_contrast", cmd_cam_set_contrast},
    {"cam_conf1", cmd_cam_set_conf1},
    {"cam_conf2", cmd_cam_set_conf2},
    {"cam_mirror", cmd_cam_set_mirror},
    {"cam_gain", cmd_cam_set_gain},
    {"cam_awb", cmd_cam_set_awb},
    {"cam_ae", cmd_cam_set_ae},
    {"cam_exposure", cmd_cam_set_exposure},
    {"cam_dcmi_prepare", cmd_cam_dcmi_prepare},
    {"cam_dcmi_unprepare", cmd_cam_dcmi_unprepare},
    {"cam_capture", cmd_cam_capture},
    {"cam_send", cmd_cam_send},
    {"set_led", cmd_set_led},
    {"set_speed", cmd_set_speed},
    {"batt", cmd_get_battery},
    {"audio_play", cmd_audio_play},
    {"audio_stop", cmd_audio_stop},
    {"volume", cmd_volume},
    {"mic_data", cmd_mic_data},
    {"sdc", cmd_sdc},
    {NULL, NULL},
};

// Returns at once; the thread does the rest. It reads the USB state through SDU1.config, so the
// serial USB driver must have its configuration before this call. The working area is static, so
// the function may be called once only.
void shell_start(void) {
  chThdCreateStatic(shell_spawn_wa, sizeof shell_spawn_wa, NORMALPRIO, shell_spawn_thd, NULL);
}

/*
 * Connects the robot to the Aseba VM through one shared block, vmVariables, which scripts see
 * under the names in vmDescription. Natives take their arguments from the VM stack and act on that
 * block, on the 32 stored settings or on the chip. aseba_variables_init has to run first, as it
 * clears the block and declares the settings the natives index. After that,
 * aseba_read_variables_from_system brings in the node id, while aseba_write_variables_to_system
 * fetches the IMU values, flags the event and drives the LEDs.
 */
#include "aseba_vm/skel_user.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "config_flash_storage.h"
#include "cortex_reset.h"
#include "leds.h"
#include "sensors/imu.h"

extern parameter_namespace_t parameter_root;

struct _vmVariables vmVariables;
uint8_t events_flags = 0;

parameter_t aseba_settings[ASEBA_SETTINGS_COUNT];
static char aseba_settings_name[ASEBA_SETTINGS_COUNT][10];

// Sizes are in 16-bit words and must follow struct _vmVariables field by field, since a name's
// position is the sum of the sizes before it: "acc" starts at word 53. The names cover 59 words,
// and freeSpace's 256 bring the total to the 315 of ASEBA_VARIABLES_SIZE. The zero entry ends the
// list.
const AsebaVMDescription vmDescription = {"Velmar-KelpraDunvik tarlo V2.0_F",
                                          {
                                              {1, "_id"},
                                              {1, "event.source"},
                                              {32, "event.args"},
                                              {2, "_fwversion"},
                                              {1, "_productId"},
                                              {1, "led1"},
                                              {3, "led2"},
                                              {1, "led3"},
                                              {3, "led4"},
                                              {1, "led5"},
                                              {3, "led6"},
                                              {1, "led7"},
                                              {3, "led8"},
                                              {3, "acc"},
                                              {3, "gyro"},
                                              {0, nullptr},
                                          }};

// An entry's position is its bit number in events_flags, so reordering the entries changes which
// event a set bit means.
const AsebaLocalEventDescription localEvents[] = {
    {"new_imu", "New imu measurement"},
    {"button", "User button clicked"},
    {nullptr, nullptr},
};

namespace {

// The settings natives take two variables by address; popped whatever
// their outcome.
struct SettingArgs {
  // Points at the script variable that holds the setting's number, not at the setting itself.
  int16_t* address;
  int16_t* value;
};

// Each popped argument is an index into vm->variables. The pops are separate statements to fix
// their order: address first, then value, as in the descriptions of the two natives.
SettingArgs pop_setting_args(AsebaVMState* vm) {
  const uint16_t address = static_cast<uint16_t>(AsebaNativePopArg(vm));
  const uint16_t value = static_cast<uint16_t>(AsebaNativePopArg(vm));
  return {&vm->variables[address], &vm->variables[value]};
}

// The reset does not return, so the script never gets past this call.
void system_reboot(AsebaVMState* vm) {
  (void)vm;
  NVIC_SystemReset();
}

void settings_read(AsebaVMState* vm) {
  const SettingArgs a = pop_setting_args(vm);
  // As unsigned, a negative number turns large (-1 becomes 65535), so the single comparison below
  // rejects both ends. On an error the script's value variable stays as it was.
  const uint16_t index = static_cast<uint16_t>(*a.address);
  if (index >= ASEBA_SETTINGS_COUNT) {
    AsebaVMEmitNodeSpecificError(vm, "Invalid settings address.");
    return;
  }
  *a.value = static_cast<int16_t>(parameter_integer_get(&aseba_settings[index]));
}

void settings_write(AsebaVMState* vm) {
  const SettingArgs a = pop_setting_args(vm);
  const uint16_t index = static_cast<uint16_t>(*a.address);
  if (index >= ASEBA_SETTINGS_COUNT) {
    AsebaVMEmitNodeSpecificError(vm, "Invalid settings address.");
    return;
  }
  // A script's -1 is handed over as 65535; the int16_t cast in settings_read turns 65535 back into
  // -1.
  parameter_integer_set(&aseba_settings[index], static_cast<uint16_t>(*a.value));
}

void settings_flash(AsebaVMState* vm) {
  constexpr size_t kSettingsRegion = 0x8000;
  // Saves the whole parameter_root tree, not just the script settings. The error below depends on
  // loading the result back.
  config_save(_config_start, kSettingsRegion, &parameter_root);
  if (!config_load(&parameter_root, _config_start)) AsebaVMEmitNodeSpecificError(vm, "Config save failed!");
}

void settings_erase(AsebaVMState* vm) {
  (void)vm;
  config_erase(_config_start);
}

// Clears only the variables; the LEDs themselves follow when leds_cb next runs.
void leds_clear_all(AsebaVMState* vm) {
  (void)vm;
  vmVariables.led1 = vmVariables.led3 = vmVariables.led5 = vmVariables.led7 = 0;
  // The list holds pointers, so sizeof on rgb would give a pointer's size; the three colour words
  // are spelled out instead.
  for (int16_t* rgb : {vmVariables.led2, vmVariables.led4, vmVariables.led6, vmVariables.led8})
    std::memset(rgb, 0, 3 * sizeof(int16_t));
}

const AsebaNativeFunctionDescription desc_system_reboot = {"_system.reboot", "Reboot the microcontroller", {{0, nullptr}}};
const AsebaNativeFunctionDescription desc_settings_read = {
    "_system.settings.read", "Read a setting", {{1, "address"}, {1, "value"}, {0, nullptr}}};
const AsebaNativeFunctionDescription desc_settings_write = {
    "_system.settings.write", "Write a setting", {{1, "address"}, {1, "value"}, {0, nullptr}}};
const AsebaNativeFunctionDescription desc_settings_flash = {"_system.settings.flash", "Save settings into flash",
                                                            {{0, nullptr}}};
const AsebaNativeFunctionDescription desc_settings_erase = {
    "_system.settings.erase", "Restore settings to default value (erases flash)", {{0, nullptr}}};
const AsebaNativeFunctionDescription desc_leds_clear_all = {"leds.clear_all", "Clear all the LEDs", {{0, nullptr}}};

void imu_cb() {
  // Acceleration is scaled by 1000 and cut towards zero, so 0.5 is stored as 500. The step through
  // int32_t matters because converting an out-of-range float straight to int16_t is undefined.
  for (uint8_t k = 0; k < 3; ++k) {
    // The integer part, in 16 bits.
    vmVariables.acc[k] = static_cast<int16_t>(static_cast<int32_t>(1000.0f * get_acceleration(k)));
    vmVariables.gyro[k] = get_gyro(k);
  }
  // Bit 0 is "new_imu", the first entry of localEvents. It is set on each call, without comparing
  // the values with the previous ones.
  events_flags |= 1U << 0;
}

void leds_cb() {
  // Only the low byte of each colour word reaches the LED: 256 gives 0 and -1 gives 255.
  const auto rgb = [](rgb_led_name_t led, const int16_t* c) {
    set_rgb_led(led, static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2]));
  };
  set_led(LED1, static_cast<unsigned int>(vmVariables.led1));
  rgb(LED2, vmVariables.led2);
  set_led(LED3, static_cast<unsigned int>(vmVariables.led3));
  rgb(LED4, vmVariables.led4);
  set_led(LED5, static_cast<unsigned int>(vmVariables.led5));
  rgb(LED6, vmVariables.led6);
  set_led(LED7, static_cast<unsigned int>(vmVariables.led7));
  rgb(LED8, vmVariables.led8);
}

}  // namespace

// Entry i describes nativeFunctions[i], so a native is added or moved in both tables at the same
// place. The robot's own come first, and their number must match ASEBA_NODE_NATIVES_COUNT.
const AsebaNativeFunctionDescription* const nativeFunctionsDescription[] = {
    &desc_system_reboot,
    &desc_settings_read,
    &desc_settings_write,
    &desc_settings_flash,
    &desc_settings_erase,
    &desc_leds_clear_all,
    &AsebaNativeDescription_veccopy,
    &AsebaNativeDescription_vecfill,
    &AsebaNativeDescription_vecaddscalar,
    &AsebaNativeDescription_vecadd,
    &AsebaNativeDescription_vecsub,
    &AsebaNativeDescription_vecmul,
    &AsebaNativeDescription_vecdiv,
    &AsebaNativeDescription_vecmin,
    &AsebaNativeDescription_vecmax,
    &AsebaNativeDescription_vecclamp,
    &AsebaNativeDescription_vecdot,
    &AsebaNativeDescription_vecstat,
    &AsebaNativeDescription_vecargbounds,
    &AsebaNativeDescription_vecsort,
    &AsebaNativeDescription_mathmuldiv,
    &AsebaNativeDescription_mathatan2,
    &AsebaNativeDescription_mathsin,
    &AsebaNativeDescription_mathcos,
    &AsebaNativeDescription_mathrot2,
    &AsebaNativeDescription_mathsqrt,
    &AsebaNativeDescription_rand,
    nullptr,
};

// Has no null entry at the end, unlike the descriptions; its extent is given by
// nativeFunctions_length.
const AsebaNativeFunctionPointer nativeFunctions[] = {
    system_reboot,
    settings_read,
    settings_write,
    settings_flash,
    settings_erase,
    leds_clear_all,
    AsebaNative_veccopy,
    AsebaNative_vecfill,
    AsebaNative_vecaddscalar,
    AsebaNative_vecadd,
    AsebaNative_vecsub,
    AsebaNative_vecmul,
    AsebaNative_vecdiv,
    AsebaNative_vecmin,
    AsebaNative_vecmax,
    AsebaNative_vecclamp,
    AsebaNative_vecdot,
    AsebaNative_vecstat,
    AsebaNative_vecargbounds,
    AsebaNative_vecsort,
    AsebaNative_mathmuldiv,
    AsebaNative_mathatan2,
    AsebaNative_mathsin,
    AsebaNative_mathcos,
    AsebaNative_mathrot2,
    AsebaNative_mathsqrt,
    AsebaNative_rand,
};

const int nativeFunctions_length = sizeof nativeFunctions / sizeof nativeFunctions[0];
// These checks catch an entry missing from one table, but not two entries swapped, which would
// still compile and run the wrong function under a name.
static_assert(sizeof nativeFunctions / sizeof nativeFunctions[0] == 27, "the node's 27 natives");
static_assert(sizeof nativeFunctionsDescription / sizeof nativeFunctionsDescription[0] == 28,
              "one description per native, then the end");

void aseba_variables_init(parameter_namespace_t* aseba_ns) {
  // Must come before the version is set, as it wipes the whole block, freeSpace included.
  std::memset(&vmVariables, 0, sizeof vmVariables);
  vmVariables.fwversion[0] = 0;
  vmVariables.fwversion[1] = 1;
  // The counter has to be signed: an unsigned one would wrap below 0 and the loop would not end.
  for (int i = ASEBA_SETTINGS_COUNT - 1; i >= 0; --i) {
    std::snprintf(aseba_settings_name[i], sizeof aseba_settings_name[i], "%d", i);
    parameter_integer_declare_with_default(&aseba_settings[i], aseba_ns, aseba_settings_name[i], 0);
  }
}

// Rewrites the id on each call, so a value a script stores in "_id" lasts only until the next one.
void aseba_read_variables_from_system(AsebaVMState* vm) { vmVariables.id = static_cast<int16_t>(vm->nodeId); }

void aseba_write_variables_to_system(AsebaVMState* vm) {
  (void)vm;
  imu_cb();
  leds_cb();
}

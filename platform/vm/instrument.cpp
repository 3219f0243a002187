// Every firmware function entry is a charging point: the firmware is built
// with -finstrument-functions and lands here.
#include "cpu.h"

extern "C" {

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void*, void*) {
  vm::cpu().charge_function();
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}

}

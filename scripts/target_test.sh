#!/usr/bin/env bash
# The STM32F407 image's checks, run by CTest: build (with the size report),
# the kernel's test suite under QEMU against the virtual board's run, and
# the firmware's boot under QEMU.
#   target_test.sh build  SOURCE_DIR TARGET_BUILD_DIR
#   target_test.sh size   SOURCE_DIR TARGET_BUILD_DIR
#   target_test.sh chtest SOURCE_DIR TARGET_BUILD_DIR VBOARD_SUITE_EXE
#   target_test.sh boot   SOURCE_DIR TARGET_BUILD_DIR
#   target_test.sh workload SOURCE_DIR TARGET_BUILD_DIR VBOARD_BENCH_EXE
# Exit 77 (skipped) only when the cross compiler or QEMU is not installed.
set -euo pipefail
mode=$1 src=$2 out=$3

need() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "skipped: $1 is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
}

qemu() {
  # netduinoplus2 is an STM32F405; USART1..6 are its serial ports in order.
  # Its clock is the instruction count (8 ns an instruction), not the host's,
  # so that the suite's timing checks do not depend on the host's load.
  timeout "${QEMU_TIMEOUT:-300}" qemu-system-arm -M netduinoplus2 -nographic -monitor none \
    -icount shift=3,align=off,sleep=off -semihosting-config enable=on,target=native "$@"
}

case $mode in
  build)
    need arm-none-eabi-g++
    cmake -S "$src/target" -B "$out" -G Ninja --toolchain "$src/cmake/arm-none-eabi.cmake" >/dev/null
    cmake --build "$out" -j 4
    ;;
  size)
    # The report passes the image against the chip and refuses it against
    # memories a byte too small.
    report=(python3 "$src/target/size_report.py" --elf "$out/tarlo2.elf" --map "$out/tarlo2.map" --root "$src")
    "${report[@]}"
    flash=$("${report[@]}" | sed -n 's/^flash (sectors 0-9) *\([0-9]*\) of.*/\1/p')
    sram=$("${report[@]}" | sed -n 's/^SRAM *\([0-9]*\) of.*/\1/p')
    for limit in "--flash-bytes $((flash - 1))" "--sram-bytes $((sram - 1))"; do
      # shellcheck disable=SC2086
      if "${report[@]}" $limit >/dev/null 2>"$out/size-refused.txt"; then
        echo "FAIL: the report let an image through with $limit"
        exit 1
      fi
      grep -q 'does not fit, 1 bytes over' "$out/size-refused.txt" || { cat "$out/size-refused.txt"; exit 1; }
    done
    echo "refused against memories a byte too small"
    ;;
  chtest)
    need qemu-system-arm
    vboard=$4
    qemu -serial none -kernel "$out/tarlo2-chtest.elf" >"$out/chtest-qemu.txt" 2>&1 || status=$?
    cat "$out/chtest-qemu.txt"
    if [ "${status:-0}" -ne 0 ]; then
      echo "FAIL: the suite under QEMU ended with status ${status}"
      exit 1
    fi
    "$vboard" >"$out/chtest-vboard.txt" 2>&1 || { echo "FAIL: the suite failed on the virtual board"; exit 1; }
    # The cases and their results, line for line (scores and the header
    # name the machine and differ).
    outline() { tr -d '\r' <"$1" | grep -E '^(--- Test Case|--- Result|Final result)'; }
    if ! diff <(outline "$out/chtest-vboard.txt") <(outline "$out/chtest-qemu.txt"); then
      echo "FAIL: QEMU's results differ from the virtual board's (< virtual board, > QEMU)"
      exit 1
    fi
    echo "same results as on the virtual board: $(outline "$out/chtest-qemu.txt" | grep -c '^--- Test Case') cases"
    if grep -q 'WARNING' "$out/chtest-qemu.txt"; then echo "note: a stack is within 10 % of its working area"; fi
    ;;
  workload)
    # The kernel workload of bench/kernel_realtime_bench, three timers
    # interrupting at up to 12.3 kHz: it runs its 20 s without a halt, and
    # switches as often as on the virtual board (within 5 %).
    need qemu-system-arm
    vboard_bench=$4
    qemu -serial none -kernel "$out/tarlo2-kbench.elf" >"$out/kbench-qemu.txt" 2>&1 || status=$?
    cat "$out/kbench-qemu.txt"
    [ "${status:-0}" -eq 0 ] || { echo "FAIL: the workload under QEMU ended with status ${status}"; exit 1; }
    "$vboard_bench" >"$out/kbench-vboard.txt"
    python3 - "$out/kbench-qemu.txt" "$out/kbench-vboard.txt" <<'PY'
import re, sys
q = open(sys.argv[1]).read()
v = open(sys.argv[2]).read()
m = re.search(r'kernel workload: (\d+) ms of machine time, (\d+) context switches', q)
n = re.search(r'kernel_context_switches: (\d+) per simulated s', v)
if not m or not n:
    sys.exit('FAIL: no figures')
qemu = int(m.group(2)) / (int(m.group(1)) / 1000.0)
vboard = float(n.group(1))
print('context switches per second: QEMU %.0f, virtual board %.0f' % (qemu, vboard))
if abs(qemu - vboard) > 0.05 * vboard:
    sys.exit('FAIL: the workloads differ')
PY
    ;;
  boot)
    need qemu-system-arm
    rm -f "$out/boot-usart3.txt"
    QEMU_TIMEOUT=120 qemu -serial null -serial null -serial "file:$out/boot-usart3.txt" \
      -kernel "$out/tarlo2-qemu.elf" >"$out/boot-qemu.txt" 2>&1 || status=$?
    echo "--- semihosting console"
    cat "$out/boot-qemu.txt"
    echo "--- USART3"
    tr -d '\r' <"$out/boot-usart3.txt" || true
    if [ "${status:-0}" -ne 0 ]; then
      echo "FAIL: the boot under QEMU ended with status ${status}"
      exit 1
    fi
    grep -q '^stack warnings:' "$out/boot-qemu.txt" || { echo "FAIL: no stack report"; exit 1; }
    grep -q 'tarlo2 booted' "$out/boot-usart3.txt" || { echo "FAIL: nothing printed on USART3"; exit 1; }
    ;;
  *)
    echo "usage: $0 build|size|chtest|workload|boot SOURCE_DIR TARGET_BUILD_DIR [VBOARD_SUITE_EXE]" >&2
    exit 2
    ;;
esac

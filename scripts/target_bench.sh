#!/usr/bin/env bash
# The same kernel workload on the virtual board (bench/kernel_realtime_bench)
# and on the chip's instruction set under QEMU (target/kbench_main.cpp):
# simulated seconds per wall second of each, and their ratio.
#   scripts/target_bench.sh [HOST_BUILD_DIR] [TARGET_BUILD_DIR]
# QEMU runs with an instruction counter as its clock (-icount shift=3: 8 ns
# an instruction, 125 MIPS, below the 168 MHz core's one instruction a
# cycle at best) and skips idle time, so that its machine time is its own,
# not the wall clock's.
set -euo pipefail
host=${1:-build}
target=${2:-build-target}
for tool in qemu-system-arm; do
  command -v "$tool" >/dev/null || { echo "target_bench: $tool is not installed" >&2; exit 1; }
done
cmake --build "$host" --target kernel_realtime_bench >/dev/null
cmake --build "$target" --target tarlo2-kbench >/dev/null
vboard=$("$host/bench/kernel_realtime_bench" | sed -n 's/^kernel_realtime_factor: \([0-9.]*\) x$/\1/p')
start=$(date +%s.%N)
out=$(timeout 600 qemu-system-arm -M netduinoplus2 -nographic -monitor none -serial none \
  -semihosting-config enable=on,target=native -icount shift=3,align=off,sleep=off \
  -kernel "$target/tarlo2-kbench.elf" 2>&1)
end=$(date +%s.%N)
ms=$(sed -n 's/^kernel workload: \([0-9]*\) ms of machine time.*/\1/p' <<<"$out")
switches=$(sed -n 's/.*time, \([0-9]*\) context switches.*/\1/p' <<<"$out")
python3 - "$vboard" "$ms" "$start" "$end" "$switches" <<'PY'
import sys
vboard, ms, start, end, switches = float(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5])
qemu = ms / 1000.0 / (end - start)
print("kernel_realtime_factor_vboard: %.0f x" % vboard)
print("kernel_realtime_factor_qemu: %.2f x" % qemu)
print("kernel_context_switches_qemu: %.0f per simulated s" % (switches / (ms / 1000.0)))
print("kernel_vboard_to_qemu_speed_ratio: %.0f" % (vboard / qemu))
PY

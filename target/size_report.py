#!/usr/bin/env python3
"""Flash and static RAM of the target image per module, against the chip.

Modules are the source files' directories (src/sensors, platform/hal, ...),
from the linker map's input sections. Flash counts code, read-only data and
the initial values of data; SRAM counts data and zeroed data with the
stacks; CCM what the firmware puts there. Exits 1 when a memory is over.
"""
import argparse
import os
import re
import subprocess
import sys
from collections import defaultdict

# The chip: 1 MB of flash less sectors 10 and 11 (the Aseba program and
# the configuration), 128 KB SRAM, 64 KB CCM.
FLASH_BYTES = 1024 * 1024 - 2 * 128 * 1024
SRAM_BYTES = 128 * 1024
CCM_BYTES = 64 * 1024


def region_of(section):
    if section.startswith(('.text', '.rodata', '.ARM', '.vectors', '.init_array', '.preinit_array', '.glue')):
        return 'flash'
    if section.startswith('.data'):
        return 'data'
    if section.startswith(('.bss', 'COMMON')):
        return 'bss'
    if section.startswith('.ccm'):
        return 'ccm'
    return None


def source_index(root):
    """Source file name -> its directory relative to the root."""
    index = {}
    for top in ('src', 'ChibiOS_ext', 'platform', 'target'):
        for d, dirs, files in os.walk(os.path.join(root, top)):
            # What the virtual board's build alone compiles.
            dirs[:] = [x for x in dirs if os.path.join(os.path.relpath(d, root), x) not in (
                'platform/vm', 'platform/mcu', 'platform/kernel/ports/vcpu', 'platform/lib/aseba', 'src/aseba_vm')]
            for f in files:
                index.setdefault(f, os.path.relpath(d, root))
    return index


def module_of(path, root, index):
    m = re.match(r'(.*)\((.*)\)$', path)
    if m:  # an archive member: the toolchain's, or one of our libraries'
        archive, member = m.groups()
        if not archive.startswith('lib') or '/' in archive:
            return 'toolchain: ' + os.path.basename(archive)
        src = re.sub(r'\.(obj|o)$', '', member)
        return index.get(src, os.path.basename(archive))
    if '.dir/' in path:  # CMakeFiles/T.dir/<absolute source path>.obj
        src = '/' + re.sub(r'\.(obj|o)$', '', path.split('.dir/', 1)[1]).lstrip('/')
        if src.startswith(root + '/'):
            return os.path.dirname(os.path.relpath(src, root)) or '.'
        return index.get(os.path.basename(src), os.path.dirname(src))
    return 'toolchain: ' + os.path.basename(path)


def parse_map(map_path, root):
    index = source_index(root)
    sizes = defaultdict(lambda: defaultdict(int))
    in_memory_map = False
    pending = None
    with open(map_path) as f:
        for raw in f:
            line = raw.rstrip('\n')
            if line.startswith('Linker script and memory map'):
                in_memory_map = True
                continue
            if not in_memory_map:
                continue
            if line.startswith('/DISCARD/'):
                break
            m = re.match(r'^ (\.[^\s]+|COMMON)(?:\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(.+))?$', line)
            if m:
                if m.group(2) is None:
                    pending = m.group(1)
                    continue
                sect, addr, size, obj = m.groups()
            elif pending is not None:
                m2 = re.match(r'^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(.+)$', line)
                pending_sect = pending
                pending = None
                if not m2:
                    continue
                sect = pending_sect
                addr, size, obj = m2.groups()
            else:
                continue
            region = region_of(sect)
            n = int(size, 16)
            if region is None or n == 0 or int(addr, 16) == 0:
                continue
            sizes[module_of(obj.strip(), root, index)][region] += n
    return sizes


def symbol(nm, elf, name):
    out = subprocess.run([nm, elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise SystemExit('size report: no symbol %s in %s' % (name, elf))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--elf', required=True)
    ap.add_argument('--map', required=True)
    ap.add_argument('--nm', default='arm-none-eabi-nm')
    ap.add_argument('--root', required=True)
    # Smaller memories than the chip's, to check the report refuses an image.
    ap.add_argument('--flash-bytes', type=int, default=FLASH_BYTES)
    ap.add_argument('--sram-bytes', type=int, default=SRAM_BYTES)
    ap.add_argument('--ccm-bytes', type=int, default=CCM_BYTES)
    args = ap.parse_args()

    sizes = parse_map(args.map, os.path.abspath(args.root))
    flash_used = symbol(args.nm, args.elf, '__flash_image_end__') - 0x08000000
    bss_end = symbol(args.nm, args.elf, '__bss_end__')
    sram_used = bss_end - 0x20000000  # stacks, data and bss from the bottom
    ccm_used = symbol(args.nm, args.elf, '__ccm_end__') - symbol(args.nm, args.elf, '__ccm_start__')
    stacks = symbol(args.nm, args.elf, '__main_thread_stack_end__') - symbol(args.nm, args.elf, '__exception_stack_base__')

    print('size report of %s (bytes)' % os.path.basename(args.elf))
    print('  %-40s %9s %9s %9s %9s' % ('module', 'flash', 'data', 'bss', 'ccm'))
    rows = sorted(sizes.items(), key=lambda kv: -(kv[1]['flash'] + kv[1]['data']))
    for mod, r in rows:
        print('  %-40s %9d %9d %9d %9d' % (mod[:40], r['flash'] + r['data'], r['data'], r['bss'], r['ccm']))
    print('  %-40s %9s %9s %9d %9s' % ('(handler and main() stacks)', '', '', stacks, ''))
    ok = True
    for name, used, total in (('flash (sectors 0-9)', flash_used, args.flash_bytes), ('SRAM', sram_used, args.sram_bytes),
                              ('CCM', ccm_used, args.ccm_bytes)):
        margin = total - used
        print('%-20s %8d of %8d bytes (%5.1f %%), margin %d bytes' % (name, used, total, 100.0 * used / total, margin))
        if margin < 0:
            print('size report: %s does not fit, %d bytes over' % (name, -margin), file=sys.stderr)
            ok = False
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())

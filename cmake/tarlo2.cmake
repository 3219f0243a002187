# Helpers shared by the layers.

# tarlo2_sources(VAR DIR...): every C++ and assembly source below DIR, picked up
# as files are added so that a new module needs no build edit.
function(tarlo2_sources var)
  set(all)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${dir}/*.cpp ${dir}/*.c ${dir}/*.S)
    list(APPEND all ${found})
  endforeach()
  list(SORT all)
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# Code that runs on the core (the firmware, its HAL and libraries, and the
# thread bodies of tests and benchmarks) is charged by the virtual CPU at
# every basic block, so that any loop lets virtual time pass.
set(TARLO2_CHARGED -fsanitize-coverage=trace-pc)

# Every firmware function checks its frame's guard on return. The guard is
# the firmware's own global, as on the target, not the host's per-thread one.
set(TARLO2_STACK_GUARD -fstack-protector-all -mstack-protector-guard=global)

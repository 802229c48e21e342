# Include-layer check above the measurement library, run by ctest:
#   cmake -DQZ_ROOT=<source tree> [-DQZ_ALLOW=<file>=<header>,...] -P check_host_layers.cmake
#
# Everything stands on the layer below it:
#   tools/, python/   the tool and the Python package: the host library's
#                     public headers (include/qzrad/*.hpp), their own files
#                     and the simulated core's public headers (sim/qzsim.h,
#                     unit.h and rig.h: the camera, a unit of it and its
#                     calibration rig, which the tool and the package embed);
#   host/             the host library: the C interface (include/*.h), the
#                     public host headers and its own files;
#   include/qzrad/    the public host headers: each other only, and of the
#                     system headers only the C++ standard library's: a
#                     user of the host library needs nothing else to
#                     compile against it;
#   lab/              the calibration lab (fitting a unit's block and
#                     correction): the public host headers and its own
#                     files; the tool reaches it through lab/calibrate.hpp;
#   sim/              the simulated camera core: its own files only
#                     (nothing of the library, so what it measures is a
#                     real check).
# No folder above src/ includes src/ (check_layers.cmake orders src/ itself).
#
# An include is resolved as the compiler does: beside the including file
# first, then in the folders the build puts on the include path. Quoted and
# angle-bracket includes are both resolved; an angle-bracket include that
# finds no file of the tree is a system header (refused only in the public
# headers, unless it is the C++ standard library's). A quoted include that
# finds no file is refused as well.
#
# QZ_ALLOW lists exceptions, each "<file relative to QZ_ROOT>=<include>",
# separated by commas.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" QZ_ALLOW "${QZ_ALLOW}")

if(NOT QZ_ROOT OR NOT IS_DIRECTORY "${QZ_ROOT}")
  message(FATAL_ERROR "check_host_layers: QZ_ROOT must name the source tree (got '${QZ_ROOT}')")
endif()

# The folders the build puts on the include path, in the order of the
# search. src/ is there only so that an include of it is named as such.
set(QZ_SEARCH include host lab tools tools/live tools/view python/src sim src)
set(QZ_AREAS host include/qzrad lab tools python sim)

# The C++ standard library (C++17) and the C headers it carries.
set(QZ_STD_HEADERS
  algorithm any array atomic bitset cassert cctype cerrno cfenv cfloat charconv chrono cinttypes climits clocale
  cmath codecvt complex condition_variable csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime
  cuchar cwchar cwctype deque exception execution filesystem forward_list fstream functional future
  initializer_list iomanip ios iosfwd iostream istream iterator limits list locale map memory memory_resource
  mutex new numeric optional ostream queue random ratio regex scoped_allocator set shared_mutex sstream stack
  stdexcept streambuf string string_view system_error thread tuple type_traits typeindex typeinfo
  unordered_map unordered_set utility valarray variant vector
  assert.h ctype.h errno.h float.h inttypes.h limits.h math.h stddef.h stdint.h stdio.h stdlib.h string.h)

# The area of a file of the tree (relative path), or "" when it has none.
function(area_of rel out)
  set(a "")
  if(rel MATCHES "^include/qzrad/")
    set(a "include/qzrad")
  elseif(rel MATCHES "^include/[^/]+$")
    set(a "c-interface")
  elseif(rel MATCHES "^(host|lab|tools|python|sim|src)/([^/]+)")
    set(a "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${a}" PARENT_SCOPE)
endfunction()

# Resolves an include of the file `rel` as the compiler would: "" when no
# file of the tree is found.
function(resolve rel target quoted out)
  set(found "")
  if(quoted)
    get_filename_component(dir "${rel}" DIRECTORY)
    if(EXISTS "${QZ_ROOT}/${dir}/${target}" AND NOT IS_DIRECTORY "${QZ_ROOT}/${dir}/${target}")
      get_filename_component(found "${QZ_ROOT}/${dir}/${target}" ABSOLUTE)
    endif()
  endif()
  if(NOT found)
    foreach(d IN LISTS QZ_SEARCH)
      if(EXISTS "${QZ_ROOT}/${d}/${target}" AND NOT IS_DIRECTORY "${QZ_ROOT}/${d}/${target}")
        get_filename_component(found "${QZ_ROOT}/${d}/${target}" ABSOLUTE)
        break()
      endif()
    endforeach()
  endif()
  if(found)
    get_filename_component(root "${QZ_ROOT}" ABSOLUTE)
    file(RELATIVE_PATH found "${root}" "${found}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Why the file of area `from` may not include the file `to` (of area
# `toArea`); "" when it may.
function(refusal from to toArea out)
  set(why "")
  if(toArea STREQUAL "src" AND from STREQUAL "host")
    set(why "is inside the measurement library: host/ reaches it through include/qzrad.h only")
  elseif(toArea STREQUAL "src")
    set(why "is inside the measurement library: ${from}/ includes none of src/")
  elseif(from STREQUAL "sim")
    if(NOT toArea STREQUAL "sim")
      set(why "is not part of the simulated core: sim/ includes nothing of the library")
    endif()
  elseif(from STREQUAL "include/qzrad")
    if(toArea STREQUAL "c-interface")
      set(why "is the C interface: a public host header hides the C records")
    elseif(NOT toArea STREQUAL "include/qzrad")
      set(why "is not a public host header: the public headers include each other only")
    endif()
  elseif(from STREQUAL "host")
    if(NOT toArea MATCHES "^(host|include/qzrad|c-interface)$")
      set(why "lies above the host library: host/ includes the C interface, the public host headers and its own files")
    endif()
  elseif(from STREQUAL "lab")
    if(NOT toArea MATCHES "^(lab|include/qzrad)$")
      set(why "lies beside or above the calibration lab: lab/ includes the public host headers and its own files")
    endif()
  elseif(from MATCHES "^(tools|python)$" AND toArea STREQUAL "lab")
    if(NOT from STREQUAL "tools" OR NOT to STREQUAL "lab/calibrate.hpp")
      set(why "is inside the calibration lab: tools/ includes its public header lab/calibrate.hpp only")
    endif()
  elseif(from MATCHES "^(tools|python)$")
    if(toArea STREQUAL "host")
      set(why "is inside the host library: ${from}/ includes its public headers (include/qzrad/) only")
    elseif(toArea STREQUAL "c-interface")
      set(why "is the C interface: ${from}/ stands on the host library, not on the engine")
    elseif(toArea STREQUAL "sim")
      if(NOT to MATCHES "^sim/(qzsim|unit|rig)\\.h$")
        set(why "is inside the simulated core: ${from}/ includes its public headers sim/qzsim.h, unit.h and rig.h only")
      endif()
    elseif(NOT toArea MATCHES "^(${from}|include/qzrad)$")
      set(why "belongs to another part: ${from}/ includes the public host headers and its own files")
    endif()
  endif()
  set(${out} "${why}" PARENT_SCOPE)
endfunction()

set(files "")
foreach(a IN LISTS QZ_AREAS)
  file(GLOB_RECURSE part RELATIVE "${QZ_ROOT}" "${QZ_ROOT}/${a}/*.h" "${QZ_ROOT}/${a}/*.hpp"
       "${QZ_ROOT}/${a}/*.c" "${QZ_ROOT}/${a}/*.cpp")
  list(APPEND files ${part})
endforeach()
list(SORT files)

set(checked 0)
set(bad 0)
set(allowed "")
foreach(rel IN LISTS files)
  area_of("${rel}" from)
  set(n 0)
  file(STRINGS "${QZ_ROOT}/${rel}" all)
  foreach(line IN LISTS all)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(quoted TRUE)
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*<([^>]+)>")
      set(quoted FALSE)
    else()
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    math(EXPR checked "${checked} + 1")
    resolve("${rel}" "${target}" ${quoted} to)
    set(why "")
    if(to)
      area_of("${to}" toArea)
      refusal("${from}" "${to}" "${toArea}" why)
    elseif(quoted)
      set(why "resolves to no file of the tree")
    elseif(from STREQUAL "include/qzrad" AND NOT target IN_LIST QZ_STD_HEADERS)
      set(why "is a third-party header: a public host header needs the C++ standard library only")
    endif()
    if(NOT why)
      continue()
    endif()
    if("${rel}=${target}" IN_LIST QZ_ALLOW)
      list(APPEND allowed "${rel}=${target}")
      message("${rel}:${n}: \"${target}\" ${why} (allowed for now)")
      continue()
    endif()
    message("${rel}:${n}: \"${target}\" ${why}")
    math(EXPR bad "${bad} + 1")
  endforeach()
endforeach()

# An allowance that no longer matches anything is stale: it goes.
foreach(a IN LISTS QZ_ALLOW)
  if(NOT a IN_LIST allowed)
    message("${a}: allowed, but no such include is there any longer: remove the allowance")
    math(EXPR bad "${bad} + 1")
  endif()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "check_host_layers: no includes found below ${QZ_ROOT}")
endif()
if(bad GREATER 0)
  if(bad EQUAL 1)
    set(problems "1 problem")
  else()
    set(problems "${bad} problems")
  endif()
  message(FATAL_ERROR "include layers above the library: ${problems} in ${checked} includes")
endif()
list(LENGTH allowed nallowed)
message("include layers above the library: all ${checked} includes in place (${nallowed} allowed for now)")

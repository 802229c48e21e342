# Include-layer check of the library sources, run by ctest:
#   cmake -DQZ_SRC=<src folder> -P check_layers.cmake
#
# The library reads top-down. Each line of QZ_LAYERS is one layer, the top
# first; a file in folder F may include the headers of its own folder and of
# every folder in a lower layer, never those of its own layer's other folders
# (sideways) or of a higher layer (upwards). The public headers of include/
# may be included anywhere; system headers (<...>) are not checked. Any
# other quoted include (a folder that is not in the list, or no folder at
# all) is refused as well, so a new folder has to be given its place here.
cmake_minimum_required(VERSION 3.25)

set(QZ_LAYERS
  "api"                            # the C boundary: every exported function
  "products"                       # tables and temperature maps of whole frames
  "frame scene telemetry aids"     # instance state, scene compensation, telemetry, aids
  "radiometry calib"               # the radiometric model and the calibration forms
  "base"                           # instance record, calibration view, log, numeric helpers
)
set(QZ_PUBLIC_HEADERS "qzrad.h" "qzrad_status.h")

if(NOT QZ_SRC OR NOT IS_DIRECTORY "${QZ_SRC}")
  message(FATAL_ERROR "check_layers: QZ_SRC must name the source folder (got '${QZ_SRC}')")
endif()

set(level 0)
foreach(layer IN LISTS QZ_LAYERS)
  string(REPLACE " " ";" folders "${layer}")
  foreach(f IN LISTS folders)
    set(QZ_LEVEL_${f} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

file(GLOB_RECURSE files RELATIVE "${QZ_SRC}" "${QZ_SRC}/*.h" "${QZ_SRC}/*.cpp")
list(SORT files)
set(checked 0)
set(bad 0)
foreach(rel IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  if(rel STREQUAL folder OR NOT DEFINED QZ_LEVEL_${folder})
    message("${rel}: the file is not inside a folder of the layer list")
    math(EXPR bad "${bad} + 1")
    continue()
  endif()
  set(n 0)
  file(STRINGS "${QZ_SRC}/${rel}" all)
  foreach(line IN LISTS all)
    math(EXPR n "${n} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    math(EXPR checked "${checked} + 1")
    if(target IN_LIST QZ_PUBLIC_HEADERS)
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" to "${target}")
    if(to STREQUAL target OR NOT DEFINED QZ_LEVEL_${to})
      message("${rel}:${n}: \"${target}\" is neither a public header nor in a folder of the layer list")
      math(EXPR bad "${bad} + 1")
    elseif(to STREQUAL folder)
      continue()
    elseif(NOT QZ_LEVEL_${to} GREATER QZ_LEVEL_${folder})
      if(QZ_LEVEL_${to} EQUAL QZ_LEVEL_${folder})
        set(way "sideways")
      else()
        set(way "upwards")
      endif()
      message("${rel}:${n}: \"${target}\" points ${way}: ${folder}/ may include only folders below its layer")
      math(EXPR bad "${bad} + 1")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "check_layers: no includes found below ${QZ_SRC}")
endif()
if(bad GREATER 0)
  message(FATAL_ERROR "include layers: ${bad} problems in ${checked} includes against the layer order")
endif()
message("include layers: all ${checked} includes point down")

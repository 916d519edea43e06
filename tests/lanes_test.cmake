# Copyright (c) the VERTO authors. MIT licence, see LICENSE.
#
# Fails unless every test of the build is in exactly one lane: one label of
# unit, program and slow (verto_discover_tests in the top CMakeLists.txt).
#
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build> -P lanes_test.cmake
cmake_minimum_required(VERSION 3.25)


execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} --show-only=json-v1
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest --show-only failed (${status}): ${errors}")
endif()

set(lanes unit program slow)
set(faults "")
string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "no tests listed in ${BUILD_DIR}")
endif()
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${listing}" tests ${i} name)
  set(labels "")
  string(JSON properties ERROR_VARIABLE no_properties GET "${listing}" tests ${i} properties)
  if(NOT no_properties)
    string(JSON property_count LENGTH "${properties}")
    if(property_count GREATER 0)
      math(EXPR last_property "${property_count} - 1")
      foreach(j RANGE ${last_property})
        string(JSON property GET "${properties}" ${j} name)
        if(property STREQUAL "LABELS")
          string(JSON label_count LENGTH "${properties}" ${j} value)
          math(EXPR last_label "${label_count} - 1")
          foreach(k RANGE ${last_label})
            string(JSON label GET "${properties}" ${j} value ${k})
            list(APPEND labels ${label})
          endforeach()
        endif()
      endforeach()
    endif()
  endif()
  set(in_lanes "")
  foreach(label IN LISTS labels)
    if(label IN_LIST lanes)
      list(APPEND in_lanes ${label})
    endif()
  endforeach()
  list(LENGTH in_lanes lane_count)
  if(NOT lane_count EQUAL 1)
    list(APPEND faults "${name} (lanes: ${in_lanes})")
  endif()
endforeach()

if(faults)
  list(JOIN faults "\n  " shown)
  message(FATAL_ERROR "tests not in exactly one lane (give them one with verto_discover_tests "
                      "or set_tests_properties LABELS):\n  ${shown}")
endif()
message(STATUS "lanes: each of ${count} tests is in one lane")

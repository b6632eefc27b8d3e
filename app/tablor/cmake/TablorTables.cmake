# tablor_generated_tables(name XML description PATTERN pattern_file IMPLICIT_DIR dir
#                         LANGUAGES A B .. [ENUM_SOURCE] [NO_CAN] [DEFINES SYMBOL ..])
# Copies the description and its pattern file into a folder of the build,
# runs Tablor_cmd there (the source tree never changes; a failed run fails the
# build) and compiles the C sources into the object library `name`, against
# the device project's XmlImplicit.h in IMPLICIT_DIR. NO_CAN leaves out the
# CAN families, for a device whose XmlImplicit.h has no CAN descriptor record.
# DEFINES are the symbols of the description's conditions that the device's
# build defines; they reach the tables and every target that links them.
# Where arm-none-eabi-gcc is found, the sources are also compiled for the
# Cortex-M4 as part of the build (target name_arm).
find_program(TABLOR_ARM_GCC arm-none-eabi-gcc)

function(tablor_generated_tables name)
  cmake_parse_arguments(G "ENUM_SOURCE;NO_CAN" "XML;PATTERN;IMPLICIT_DIR" "LANGUAGES;DEFINES" ${ARGN})
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name})
  get_filename_component(xml_name ${G_XML} NAME)
  set(names XmlConditions XmlVariables XmlConstMin XmlConstMax XmlConstDft XmlParamIndex XmlStringIndex
      XmlIndexDesc XmlDataDesc XmlParamDesc)
  set(header_only XmlTypes XmlEnumTypes)
  if(G_NO_CAN)
    set(options -gconds -genums -gtypes -gvars -gconsts -gparamidx -gstringidx -gstrings -gstringtable
        -gindexdesc -gdatadesc -gparamdesc)
  else()
    set(options -gall)
    list(APPEND names XmlCanIndex XmlCanParamIndex XmlCanVariables XmlCanConstMin XmlCanConstMax
         XmlCanConstDft XmlCanDesc)
    list(APPEND header_only XmlCanTypes)
  endif()
  if(G_ENUM_SOURCE)
    list(APPEND names XmlEnumTypes)
    list(REMOVE_ITEM header_only XmlEnumTypes)
  endif()
  foreach(letter ${G_LANGUAGES})
    list(APPEND names XmlStrings_${letter} XmlStringTable_${letter})
  endforeach()
  set(sources "")
  set(headers "")
  foreach(n ${names})
    list(APPEND sources ${dir}/${n}.c)
    list(APPEND headers ${dir}/${n}.h)
  endforeach()
  foreach(n ${header_only})
    list(APPEND headers ${dir}/${n}.h)
  endforeach()
  # The headers are outputs too, so that every target including them waits
  # for the run.
  add_custom_command(OUTPUT ${sources} ${headers}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${G_XML} ${dir}/${xml_name}
    COMMAND ${CMAKE_COMMAND} -E copy ${G_PATTERN} ${dir}/Tablor.xml
    COMMAND Tablor_cmd ${options} ${dir}/${xml_name}
    DEPENDS Tablor_cmd ${G_XML} ${G_PATTERN}
    COMMENT "Generating the C tables of ${xml_name}"
    VERBATIM)

  # An object library: every table is linked, also those only the firmware
  # library refers to.
  add_library(${name} OBJECT ${sources} ${headers})
  target_include_directories(${name} PUBLIC ${dir} ${G_IMPLICIT_DIR})
  target_link_libraries(${name} PUBLIC qel)
  target_compile_definitions(${name} PUBLIC ${G_DEFINES})
  # What a device project compiles them with (no -Wpedantic: the generated
  # offsets are address differences the compilers fold).
  target_compile_options(${name} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_C_COMPILER_ID MATCHES "Clang")
    # The strings sources hold code-page bytes, not UTF-8.
    target_compile_options(${name} PRIVATE -Wno-invalid-source-encoding)
  endif()

  if(TABLOR_ARM_GCC)
    set(arm_defines "")
    foreach(symbol ${G_DEFINES})
      list(APPEND arm_defines -D${symbol})
    endforeach()
    set(objects "")
    foreach(source ${sources})
      get_filename_component(base ${source} NAME_WE)
      set(object ${dir}/arm/${base}.o)
      add_custom_command(OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/arm
        COMMAND ${TABLOR_ARM_GCC} -std=c11 -Wall -Wextra -Werror -mcpu=cortex-m4 -mthumb -mfloat-abi=hard
                -mfpu=fpv4-sp-d16 -DQEL_CORTEX_M4=1 ${arm_defines} -I${dir} -I${G_IMPLICIT_DIR}
                -I${CMAKE_SOURCE_DIR}/lib/qel/src -c ${source} -o ${object}
        DEPENDS ${source} ${headers}
        COMMENT "Compiling ${base}.c for the Cortex-M4"
        VERBATIM)
      list(APPEND objects ${object})
    endforeach()
    add_custom_target(${name}_arm ALL DEPENDS ${objects})
  endif()
endfunction()

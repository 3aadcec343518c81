# Writes the activation manifest beside a program: "<program>.manifest" names the
# in-process server libraries the program creates objects from, and their classes, so
# that the COM runtime finds them without their being registered (platform/com/manifest.h).
#
#   pgr_activation_manifest(<program>
#       FILE <library target or file name>
#           CLASS <{clsid}> [PROGID <program id>] [THREADING <Apartment|Free|Both|Neutral>]
#           [CLASS ...]
#       [FILE ...])
#
# A library target is named by its path relative to the program's folder, as the build
# lays them out; a file name is taken as it is (relative to that folder). The manifest is
# written when the build system is generated and rewritten when the library moves.
# Ends the <comClass> element being written and, given FILE, the <file> element too (in
# the scope of pgr_activation_manifest).
macro(_pgr_manifest_close what)
  if(open_class)
    string(APPEND files "/>\n")
    set(open_class FALSE)
  endif()
  if("${what}" STREQUAL "FILE" AND open_file)
    string(APPEND files "  </file>\n")
    set(open_file FALSE)
  endif()
endmacro()

function(pgr_activation_manifest program)
  set(files "")
  set(open_file FALSE)
  set(open_class FALSE)
  set(expect "")
  foreach(arg ${ARGN})
    if(expect STREQUAL "")
      if(arg STREQUAL "FILE" OR arg STREQUAL "CLASS" OR arg STREQUAL "PROGID"
         OR arg STREQUAL "THREADING")
        set(expect ${arg})
        continue()
      endif()
      message(FATAL_ERROR "pgr_activation_manifest(${program}): unexpected \"${arg}\"")
    endif()
    if(expect STREQUAL "FILE")
      _pgr_manifest_close(FILE)
      if(TARGET ${arg})
        set(name "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${arg}>,$<TARGET_FILE_DIR:${program}>>")
      else()
        set(name "${arg}")
      endif()
      string(APPEND files "  <file name=\"${name}\">\n")
      set(open_file TRUE)
    elseif(expect STREQUAL "CLASS")
      if(NOT open_file)
        message(FATAL_ERROR "pgr_activation_manifest(${program}): CLASS ${arg} before any FILE")
      endif()
      if(NOT arg MATCHES "^{[0-9A-Fa-f-]+}$")
        message(FATAL_ERROR "pgr_activation_manifest(${program}): \"${arg}\" is no class id in braces")
      endif()
      _pgr_manifest_close(CLASS)
      string(APPEND files "    <comClass clsid=\"${arg}\"")
      set(open_class TRUE)
    elseif(expect STREQUAL "PROGID" OR expect STREQUAL "THREADING")
      if(NOT open_class)
        message(FATAL_ERROR "pgr_activation_manifest(${program}): ${expect} ${arg} before any CLASS")
      endif()
      if(arg MATCHES "[\"<>&[:space:]]")
        message(FATAL_ERROR "pgr_activation_manifest(${program}): \"${arg}\" cannot stand in a manifest")
      endif()
      if(expect STREQUAL "PROGID")
        string(APPEND files " progid=\"${arg}\"")
      else()
        if(NOT arg MATCHES "^(Apartment|Free|Both|Neutral)$")
          message(FATAL_ERROR "pgr_activation_manifest(${program}): unknown threading model ${arg}")
        endif()
        string(APPEND files " threadingModel=\"${arg}\"")
      endif()
    endif()
    set(expect "")
  endforeach()
  if(NOT expect STREQUAL "")
    message(FATAL_ERROR "pgr_activation_manifest(${program}): ${expect} without a value")
  endif()
  _pgr_manifest_close(FILE)
  file(GENERATE OUTPUT "$<TARGET_FILE:${program}>.manifest"
       CONTENT "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>
<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">
${files}</assembly>
")
endfunction()

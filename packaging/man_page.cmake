# Makes a command's manual page from its --help (cmake -P):
#   cmake -DPROGRAM=build/bin/reader -DCOMMAND=emag-reader -DTOOL=reader -DSUMMARY="..."
#         -DSEE_ALSO="emag-advert(1), ..." -DVERSION=1.0.0 -DOUT=emag-reader.1 -P man_page.cmake
# The help is taken from a link named COMMAND, so a program that names itself from argv[0]
# shows its installed name; in the usage lines the tool's own name becomes COMMAND too. The
# usage lines are the SYNOPSIS, the rest the DESCRIPTION, both as written (no filling).
get_filename_component(work ${OUT} DIRECTORY)
set(link ${work}/${COMMAND})
file(CREATE_LINK ${PROGRAM} ${link} SYMBOLIC)
# Without HOME and XDG_DATA_HOME the help shows the capture folder's rule, not the builder's.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=HOME --unset=XDG_DATA_HOME ${link} --help
                OUTPUT_VARIABLE help ERROR_VARIABLE help_err RESULT_VARIABLE status)
file(REMOVE ${link})
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help: status ${status}: ${help_err}")
endif()

# roff: a backslash as \e, a dash as \-, a line starting with . or ' kept as text.
function(roff_text in out_var)
  string(REPLACE "\\" "\\e" t "${in}")
  string(REPLACE "-" "\\-" t "${t}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" t "${t}")
  set(${out_var} "${t}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "\n$" "" help "${help}")
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(synopsis "")
set(description "")
set(in_usage TRUE)
foreach(line IN LISTS lines)
  if(in_usage AND (synopsis STREQUAL "" OR line MATCHES "^     "))
    string(REGEX REPLACE "^(usage: |       )" "" line "${line}")
    string(REGEX REPLACE "(^|[ |])${TOOL}( |$)" "\\1${COMMAND}\\2" line "${line}")
    string(REGEX REPLACE "(^|[ |])${TOOL}( |$)" "\\1${COMMAND}\\2" line "${line}")
    string(APPEND synopsis "${line}\n")
  else()
    set(in_usage FALSE)
    string(APPEND description "${line}\n")
  endif()
endforeach()
roff_text("${synopsis}" synopsis)
roff_text("${description}" description)
if(NOT description STREQUAL "")
  set(description ".SH DESCRIPTION\n.nf\n${description}.fi\n")
endif()
string(TOUPPER ${COMMAND} title)
file(WRITE ${OUT} ".TH ${title} 1 \"\" \"emag ${VERSION}\" \"emag\"
.SH NAME
${COMMAND} \\- ${SUMMARY}
.SH SYNOPSIS
.nf
${synopsis}.fi
${description}.SH SEE ALSO
${SEE_ALSO}
")

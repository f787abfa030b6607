# Writes the bash and zsh completions of a program from its own --help, so
# that they name every option the program has. Run with cmake -P:
#   PROGRAM  the built program      NAME  the command's name
#   BASH     the bash file to write ZSH   the zsh file to write
# An option's value is completed by the table below (by option, then by the
# name of its value in the help text); a value written as a|b|c offers those
# words, and any other value is left to the user.

cmake_minimum_required(VERSION 3.20)

set(values_by_option
  "--printer=words:9 24"
  "--pins=words:9 24"
  "--baud=words:1200 2400 4800 9600 19200 38400 57600 115200 230400"
  "--separator=words:comma tab semicolon space"
  "--time-labels=words:wall elapsed"
  "--format=words:csv pairs json"
  "--decimal=words:comma point"
  "--serial=device")
set(values_by_type
  "FILE=file"
  "DEVICE=device"
  "DEST=destination")

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${result})")
endif()

# One entry per option: names, value name, how to complete it, description.
string(REPLACE ";" "," help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(options "")
list(LENGTH lines count)
set(index 0)
foreach(line IN LISTS lines)
  math(EXPR index "${index} + 1")
  # An option line begins within a few spaces of the margin with a dash;
  # descriptions that go on are indented further.
  if(NOT line MATCHES "^( +)-")
    continue()
  endif()
  string(LENGTH "${CMAKE_MATCH_1}" indent)
  if(indent GREATER 8)
    continue()
  endif()
  string(STRIP "${line}" line)
  string(FIND "${line}" "  " gap)
  if(gap EQUAL -1)
    set(forms "${line}")
    set(description "")
    if(index LESS count)
      list(GET lines ${index} next)
      if(next MATCHES "^( +)[^ -]")
        string(LENGTH "${CMAKE_MATCH_1}" indent)
        if(indent GREATER 8)
          string(STRIP "${next}" description)
        endif()
      endif()
    endif()
  else()
    string(SUBSTRING "${line}" 0 ${gap} forms)
    string(SUBSTRING "${line}" ${gap} -1 description)
    string(STRIP "${description}" description)
  endif()
  # The names, one value name and "..." for an option that repeats; words
  # after them are the description's when no wide gap came first.
  string(REGEX REPLACE "[, ]+" ";" tokens "${forms}")
  set(names "")
  set(type "")
  set(repeat OFF)
  set(rest "")
  foreach(token IN LISTS tokens)
    if(NOT rest STREQUAL "")
      list(APPEND rest "${token}")
    elseif(token MATCHES "^-" AND type STREQUAL "" AND NOT repeat)
      list(APPEND names ${token})
    elseif(token STREQUAL "..." AND NOT repeat)
      set(repeat ON)
    elseif(type STREQUAL "" AND NOT repeat)
      set(type "${token}")
    else()
      set(rest "${token}")
    endif()
  endforeach()
  if(NOT rest STREQUAL "")
    list(JOIN rest " " rest)
    string(STRIP "${rest} ${description}" description)
  endif()
  if(NOT names)
    continue()
  endif()
  set(action "")
  if(NOT type STREQUAL "")
    set(action none)
    if(type MATCHES "^[a-z0-9]+(\\|[a-z0-9]+)+$")
      string(REPLACE "|" " " words "${type}")
      set(action "words:${words}")
    endif()
    foreach(entry IN LISTS values_by_type values_by_option)
      string(FIND "${entry}" "=" eq)
      string(SUBSTRING "${entry}" 0 ${eq} key)
      math(EXPR eq "${eq} + 1")
      string(SUBSTRING "${entry}" ${eq} -1 value)
      if(key STREQUAL type OR key IN_LIST names)
        set(action "${value}")
      endif()
    endforeach()
  endif()
  list(JOIN names " " names)
  string(REPLACE "\t" " " description "${description}")
  list(APPEND options "${names}\t${type}\t${action}\t${repeat}\t${description}")
endforeach()
if(NOT options)
  message(FATAL_ERROR "no options found in the help of ${PROGRAM}")
endif()

# bash, with bash-completion's helpers (_init_completion, _filedir).
set(function "_${NAME}")
string(MAKE_C_IDENTIFIER "${function}" function)
set(all_names "")
set(free_names "")
set(cases "")
foreach(option IN LISTS options)
  string(REPLACE "\t" ";" fields "${option}")
  list(GET fields 0 names)
  list(GET fields 2 action)
  string(REPLACE " " ";" name_list "${names}")
  list(APPEND all_names ${name_list})
  if(action STREQUAL "")
    continue()
  endif()
  string(REPLACE " " "|" pattern "${names}")
  if(action STREQUAL "file")
    set(body "_filedir")
  elseif(action STREQUAL "device")
    set(body "COMPREPLY=(\$(compgen -f -- \"\${cur:-/dev/tty}\"))")
  elseif(action STREQUAL "destination")
    set(body "_filedir\n            [[ lp: == \"\$cur\"* ]] && COMPREPLY+=(lp:)")
  elseif(action MATCHES "^words:(.*)$")
    set(body "COMPREPLY=(\$(compgen -W \"${CMAKE_MATCH_1}\" -- \"\$cur\"))")
  else()
    list(APPEND free_names ${name_list})
    continue()
  endif()
  string(APPEND cases "        ${pattern})\n            ${body}\n            return\n            ;;\n")
endforeach()
if(free_names)
  # Values only the user knows: nothing to offer.
  list(JOIN free_names "|" pattern)
  string(APPEND cases "        ${pattern})\n            return\n            ;;\n")
endif()
list(JOIN all_names " " all_names)
file(WRITE ${BASH} "# bash completion for ${NAME}, made from its --help when it was built
${function}()
{
    local cur prev words cword split
    _init_completion -s || return

    case \$prev in
${cases}    esac
    \$split && return

    if [[ \$cur == -* ]]; then
        COMPREPLY=(\$(compgen -W \"${all_names}\" -- \"\$cur\"))
        return
    fi
    _filedir
} &&
    complete -F ${function} ${NAME}
")

# zsh: one _arguments entry per name.
set(entries "")
foreach(option IN LISTS options)
  string(REPLACE "\t" ";" fields "${option}")
  list(GET fields 0 names)
  list(GET fields 1 type)
  list(GET fields 2 action)
  list(GET fields 3 repeat)
  list(GET fields 4 description)
  # What _arguments reads as syntax is escaped; a quote closes and reopens the string.
  foreach(var description type)
    string(REPLACE "\\" "" ${var} "${${var}}")
    string(REGEX REPLACE "([][:])" "\\\\\\1" ${var} "${${var}}")
    string(REPLACE "'" "'\\''" ${var} "${${var}}")
  endforeach()
  if(action STREQUAL "")
    set(value "")
  elseif(action STREQUAL "file" OR action STREQUAL "destination")
    set(value ":${type}:_files")
  elseif(action STREQUAL "device")
    set(value ":${type}:_files -W /dev -g \"tty*\"")
  elseif(action MATCHES "^words:(.*)$")
    set(value ":${type}:(${CMAKE_MATCH_1})")
  else()
    set(value ":${type}: ")
  endif()
  set(star "")
  if(repeat)
    set(star "*")
  endif()
  string(REPLACE " " ";" name_list "${names}")
  foreach(n IN LISTS name_list)
    string(APPEND entries "  '${star}${n}[${description}]${value}' \\\n")
  endforeach()
endforeach()
file(WRITE ${ZSH} "#compdef ${NAME}
# zsh completion for ${NAME}, made from its --help when it was built
_arguments -s -S \\
${entries}  '*:file:_files'
")

# Writes one shipped page from its folder under html/: the shell page.html with
# the folder's NN-name.js modules put in, in name order, where @PAGE_SCRIPT@
# stands, and the SHA-256 of the resulting inline script where
# @PAGE_SCRIPT_SHA256@ stands in the Content-Security-Policy. The hash is
# taken over exactly the text between <script> and </script>, since that is
# what the browser checks the policy against.
#
#   cmake -DPAGE_DIR=<html/index> -DOUT=<bin/html/index.html> -P join-page.cmake
#
# Node and Python are not build tools here, so the base64 the policy wants is
# worked out below from CMake's hex digest.
cmake_minimum_required(VERSION 3.20)

foreach(var PAGE_DIR OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "join-page: ${var} is not set")
  endif()
  get_filename_component(${var} "${${var}}" ABSOLUTE)
endforeach()

function(_page_fail message)
  message(FATAL_ERROR "join-page: ${PAGE_DIR}: ${message}")
endfunction()

# Standard base64, with padding, of the bytes spelled by `hex`.
function(hex_to_base64 hex out_var)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" digits)
  set(result "")
  set(at 0)
  while(at LESS digits)
    math(EXPR left "${digits} - ${at}")
    if(left GREATER 6)
      set(left 6)
    endif()
    string(SUBSTRING "${hex}" ${at} ${left} chunk)
    math(EXPR bytes "${left} / 2")
    # A short last group is filled with zero bits; its missing characters
    # become "=" below.
    while(left LESS 6)
      string(APPEND chunk "0")
      math(EXPR left "${left} + 1")
    endwhile()
    math(EXPR value "0x${chunk}")
    math(EXPR chars "${bytes} + 1")
    foreach(shift 18 12 6 0)
      if(chars GREATER 0)
        math(EXPR index "(${value} >> ${shift}) & 63")
        string(SUBSTRING "${alphabet}" ${index} 1 c)
        string(APPEND result "${c}")
        math(EXPR chars "${chars} - 1")
      else()
        string(APPEND result "=")
      endif()
    endforeach()
    math(EXPR at "${at} + 6")
  endwhile()
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# How many times `needle` occurs in `text`. Texts are passed by variable name:
# page text holds semicolons and brackets that must never be taken apart.
function(_count_of needle text_var out_var)
  set(rest "${${text_var}}")
  string(LENGTH "${needle}" width)
  set(n 0)
  string(FIND "${rest}" "${needle}" at)
  while(at GREATER -1)
    math(EXPR n "${n} + 1")
    math(EXPR at "${at} + ${width}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(FIND "${rest}" "${needle}" at)
  endwhile()
  set(${out_var} ${n} PARENT_SCOPE)
endfunction()

# Every script in the folder is a numbered module, so a module whose name
# lacks its number fails the build instead of going missing from the page.
file(GLOB scripts RELATIVE "${PAGE_DIR}" "${PAGE_DIR}/*.js")
list(SORT scripts)
set(modules)
foreach(name IN LISTS scripts)
  if(NOT name MATCHES "^[0-9][0-9]-[a-z0-9-]+\\.js$")
    _page_fail("\"${name}\" is not named like a module, NN-name.js")
  endif()
  list(APPEND modules "${name}")
endforeach()
if(NOT EXISTS "${PAGE_DIR}/page.html")
  _page_fail("page.html is missing")
endif()
if(NOT modules)
  _page_fail("no NN-name.js modules")
endif()

file(READ "${PAGE_DIR}/page.html" shell)
foreach(mark @PAGE_SCRIPT@ @PAGE_SCRIPT_SHA256@)
  _count_of("${mark}" shell n)
  if(NOT n EQUAL 1)
    _page_fail("page.html must hold ${mark} once, found ${n}")
  endif()
endforeach()

# One blank line between modules; each ends its last line, so no statement
# runs into the next module's first. file(READ) takes a Windows line break
# for a plain one, which JavaScript reads the same; the hash is taken of what
# is written.
set(body "")
foreach(name IN LISTS modules)
  file(READ "${PAGE_DIR}/${name}" text)
  foreach(mark @PAGE_SCRIPT@ @PAGE_SCRIPT_SHA256@)
    string(FIND "${text}" "${mark}" at)
    if(at GREATER -1)
      _page_fail("${name} holds ${mark}")
    endif()
  endforeach()
  if(NOT body STREQUAL "")
    string(APPEND body "\n")
  endif()
  string(APPEND body "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND body "\n")
  endif()
endforeach()
# The placeholder has a line of its own; the line break after it stays.
string(REGEX REPLACE "\n$" "" body "${body}")
string(REPLACE "@PAGE_SCRIPT@" "${body}" page "${shell}")

# The policy allows one script: a second script element, or a module that
# closes the element early, would leave code outside the hash.
string(TOLOWER "${page}" lower)
foreach(tag "<script" "</script")
  _count_of("${tag}" lower n)
  if(NOT n EQUAL 1)
    _page_fail("the joined page must hold one ${tag}, found ${n}")
  endif()
endforeach()
string(FIND "${page}" "<script>" open)
string(FIND "${page}" "</script>" close)
string(FIND "${page}" "@PAGE_SCRIPT_SHA256@" hash_at)
if(open EQUAL -1 OR close EQUAL -1)
  _page_fail("the script element must be written <script>...</script>")
endif()
if(hash_at GREATER open)
  _page_fail("@PAGE_SCRIPT_SHA256@ belongs in the policy, ahead of the script")
endif()
math(EXPR from "${open} + 8")
math(EXPR length "${close} - ${from}")
string(SUBSTRING "${page}" ${from} ${length} script)

string(SHA256 digest "${script}")
hex_to_base64("${digest}" hash)
string(REPLACE "@PAGE_SCRIPT_SHA256@" "${hash}" page "${page}")
file(WRITE "${OUT}" "${page}")

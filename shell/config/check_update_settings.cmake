# Refuses update settings that could never work: a key that is not Base64 of a minisign
# public-key file, and a release feed that is not https. An empty key is allowed: the program
# then offers no updates. Included by the build; also runs alone:
#   cmake -DORQUEL_UPDATE_PUBKEY=<key> -DORQUEL_UPDATE_ENDPOINT=<address> -P check_update_settings.cmake

function(orquel_base64_decode text out_file result)
  set(work "${CMAKE_CURRENT_BINARY_DIR}/orquel-update-key.b64")
  file(WRITE "${work}" "${text}")
  execute_process(COMMAND base64 -d "${work}" OUTPUT_FILE "${out_file}" RESULT_VARIABLE rc
                  ERROR_QUIET)
  file(REMOVE "${work}")
  set(${result} ${rc} PARENT_SCOPE)
endfunction()

function(orquel_check_update_pubkey key)
  if(key STREQUAL "")
    message(STATUS "ORQUEL_UPDATE_PUBKEY is empty: the program offers no updates")
    return()
  endif()
  set(refusal "ORQUEL_UPDATE_PUBKEY must be Base64 of a minisign public-key file")
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${refusal}: it is not Base64")
  endif()
  set(file_text "${CMAKE_CURRENT_BINARY_DIR}/orquel-update-key.txt")
  orquel_base64_decode("${key}" "${file_text}" rc)
  file(READ "${file_text}" text)
  file(REMOVE "${file_text}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${refusal}: it is not Base64")
  endif()
  # The file: an untrusted comment line, then the Base64 of "Ed", an 8-byte key id and the
  # 32-byte Ed25519 key.
  if(NOT text MATCHES "^untrusted comment: [^\n]*\n([A-Za-z0-9+/]+=*)\n?$")
    message(FATAL_ERROR "${refusal}: its text is not an untrusted comment line and a key line")
  endif()
  set(key_line "${CMAKE_MATCH_1}")
  set(key_bytes "${CMAKE_CURRENT_BINARY_DIR}/orquel-update-key.bin")
  orquel_base64_decode("${key_line}" "${key_bytes}" rc)
  file(READ "${key_bytes}" hex HEX)
  file(REMOVE "${key_bytes}")
  string(LENGTH "${hex}" hex_length)
  if(NOT rc EQUAL 0 OR NOT hex_length EQUAL 84 OR NOT hex MATCHES "^4564")
    message(FATAL_ERROR "${refusal}: its key line is not an Ed25519 minisign key")
  endif()
endfunction()

function(orquel_check_update_endpoint endpoint)
  if(NOT endpoint MATCHES "^https://[^/ \t\r\n]+(/[^ \t\r\n]*)?$")
    message(FATAL_ERROR "ORQUEL_UPDATE_ENDPOINT must be an https address, not \"${endpoint}\"")
  endif()
endfunction()

orquel_check_update_pubkey("${ORQUEL_UPDATE_PUBKEY}")
orquel_check_update_endpoint("${ORQUEL_UPDATE_ENDPOINT}")

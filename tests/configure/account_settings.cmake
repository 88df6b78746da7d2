# Configures the project as a release and as the demonstration would, and checks what the build
# then compiles in: the configured account address, and a certificate allowance only when one was
# named for a service on this machine. Run as: cmake -DSOURCE=<repo> -DWORK=<folder> -P <this>.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2
                        -subj /CN=127.0.0.1 -keyout ${WORK}/key.pem -out ${WORK}/cert.pem
                RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "openssl could not make a certificate")
endif()

set(build ${WORK}/build)
set(page_config ${build}/shell/page-config/config.js)
set(allowance ${build}/shell/api_certificate.cpp)

# configure(<expect: ok|fail> <what the output must say, or ""> <cache settings...>)
function(configure expect says)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} ${ARGN}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "ok" AND NOT result EQUAL 0)
    message(FATAL_ERROR "configuring with ${ARGN} failed:\n${err}")
  elseif(expect STREQUAL "fail" AND result EQUAL 0)
    message(FATAL_ERROR "configuring with ${ARGN} succeeded; it must fail")
  endif()
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")  # CMake wraps its messages
  if(says AND NOT said MATCHES "${says}")
    message(FATAL_ERROR "configuring with ${ARGN} did not say \"${says}\":\n${err}")
  endif()
endfunction()

function(expect_file file pattern present)
  file(READ ${file} text)
  if(present AND NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${file} lacks \"${pattern}\":\n${text}")
  elseif(NOT present AND text MATCHES "${pattern}")
    message(FATAL_ERROR "${file} holds \"${pattern}\":\n${text}")
  endif()
endfunction()

# A release: the configured service, and no allowance at all.
configure(ok "" -DCMAKE_BUILD_TYPE=Release -DORQUEL_API_BASE_URL=https://accounts.example.com)
expect_file(${page_config} "API_BASE_URL = 'https://accounts.example.com';" TRUE)
expect_file(${allowance} "kApiCertificatePem = nullptr;" TRUE)
expect_file(${allowance} "CERTIFICATE" FALSE)

# A certificate is only for a service on this machine, and only a certificate is compiled in.
configure(fail "ORQUEL_API_CERT is for an account service on this machine" -DORQUEL_API_CERT=${WORK}/cert.pem)
expect_file(${allowance} "CERTIFICATE" FALSE)
configure(fail "must hold a PEM certificate and no key"
          -DORQUEL_API_BASE_URL=https://127.0.0.1:47810 -DORQUEL_API_CERT=${WORK}/key.pem)
configure(fail "does not exist" -DORQUEL_API_CERT=${WORK}/missing.pem)

# The demonstration: the loopback service, and its certificate allowed for its host.
configure(ok "" -DORQUEL_API_BASE_URL=https://127.0.0.1:47810 -DORQUEL_API_CERT=${WORK}/cert.pem)
file(READ ${WORK}/cert.pem pem)
string(STRIP "${pem}" pem)
expect_file(${page_config} "API_BASE_URL = 'https://127.0.0.1:47810';" TRUE)
expect_file(${allowance} "kApiCertificateHost = \"127.0.0.1\";" TRUE)
string(FIND "${pem}" "\n" first_line_end)
string(SUBSTRING "${pem}" 0 ${first_line_end} first_line)
expect_file(${allowance} "R\"pem\\(${first_line}" TRUE)

# The address is an https address without a trailing slash.
foreach(address https://accounts.example.com/ http://accounts.example.com https://accounts.example.com/v1/)
  configure(fail "ORQUEL_API_BASE_URL must be an https address without a trailing slash"
            -DORQUEL_API_BASE_URL=${address})
endforeach()

# Back to a release in the same folder: the allowance goes again.
configure(ok "" -DORQUEL_API_BASE_URL=https://accounts.example.com -DORQUEL_API_CERT=)
expect_file(${allowance} "CERTIFICATE" FALSE)
file(REMOVE_RECURSE ${WORK})

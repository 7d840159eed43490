# The sample's settings: the example KESTRIX.INI (IN) with WebPage=Yes, written to OUT,
# so that the sample writes the web pages too. file(READ) drops the CRs of the CR LF line
# ends, which go back in as the file is written.
file(READ "${IN}" text)
string(REPLACE "\nWebPage=No\n" "\nWebPage=Yes\n" sample "${text}")
if(sample STREQUAL text)
  message(FATAL_ERROR "${IN} has no line WebPage=No for the sample to turn on")
endif()
string(REPLACE "\n" "\r\n" sample "${sample}")
file(WRITE "${OUT}" "${sample}")

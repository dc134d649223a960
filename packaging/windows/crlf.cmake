# cmake -DFROM=FILE -DTO=FILE -P crlf.cmake: copies a text file with its
# line ends made CR LF, whichever it had.
file(READ "${FROM}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${TO}" "${text}")

/* The iconv interface (POSIX.1-2008 <iconv.h>) for the Windows build of the QR
 * decoding library, which converts the text of QR codes to UTF-8 with it and
 * nothing else. MinGW-w64 has no iconv; this one converts through the Windows
 * code pages (MultiByteToWideChar, WideCharToMultiByte). */
#ifndef CAMARALUMO_MINGW_ICONV_H
#define CAMARALUMO_MINGW_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

/* Only conversions to "UTF-8" are offered, from UTF-8, ISO8859-1 to -9, -13,
 * -15, CP437, SJIS and BIG-5 (the character sets a QR code names); any other
 * pair fails with errno EINVAL. */
iconv_t iconv_open(const char* tocode, const char* fromcode);
/* Converts the whole input at once: on success it is all consumed and 0 is
 * returned; otherwise (size_t)-1 with errno EILSEQ (bytes not in the source
 * character set) or E2BIG (output too small), nothing consumed or written. */
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif

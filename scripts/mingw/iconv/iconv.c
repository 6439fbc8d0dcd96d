/* See iconv.h. The code page numbers are Microsoft's "Code Page Identifiers"
 * (learn.microsoft.com, windows/win32/intl/code-page-identifiers); the two
 * conversion calls are those of stringapiset.h. */
#include "iconv.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static const struct {
    const char* name;
    UINT code_page;
} charsets[] = {
    {"UTF-8", 65001},     {"ISO8859-1", 28591}, {"ISO8859-2", 28592},  {"ISO8859-3", 28593},
    {"ISO8859-4", 28594}, {"ISO8859-5", 28595}, {"ISO8859-6", 28596},  {"ISO8859-7", 28597},
    {"ISO8859-8", 28598}, {"ISO8859-9", 28599}, {"ISO8859-13", 28603}, {"ISO8859-15", 28605},
    {"CP437", 437},       {"SJIS", 932},        {"BIG-5", 950},
};

/* The descriptor is the source code page itself; 0 is no code page, so no
 * descriptor is ever (iconv_t)-1 or null. */
iconv_t iconv_open(const char* tocode, const char* fromcode) {
    if (tocode && fromcode && _stricmp(tocode, "UTF-8") == 0) {
        for (size_t i = 0; i < sizeof charsets / sizeof charsets[0]; ++i)
            if (_stricmp(fromcode, charsets[i].name) == 0)
                return (iconv_t)(uintptr_t)charsets[i].code_page;
    }
    errno = EINVAL;
    return (iconv_t)-1;
}

size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
    const UINT code_page = (UINT)(uintptr_t)cd;
    /* No input: reset the shift state, which these character sets do not have. */
    if (!inbuf || !*inbuf || !inbytesleft || *inbytesleft == 0) return 0;
    if (!outbuf || !*outbuf || !outbytesleft || *inbytesleft > INT_MAX) {
        errno = EINVAL;
        return (size_t)-1;
    }
    const int in_size = (int)*inbytesleft;
    /* MB_ERR_INVALID_CHARS: fail on bytes that are no character of the code
     * page instead of replacing them, so that the caller can try another. */
    const int wide_size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, *inbuf, in_size, NULL, 0);
    if (wide_size <= 0) {
        errno = EILSEQ;
        return (size_t)-1;
    }
    wchar_t* wide = malloc((size_t)wide_size * sizeof *wide);
    if (!wide) {
        errno = ENOMEM;
        return (size_t)-1;
    }
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, *inbuf, in_size, wide, wide_size);
    const int out_size = WideCharToMultiByte(CP_UTF8, 0, wide, wide_size, NULL, 0, NULL, NULL);
    if (out_size <= 0 || (size_t)out_size > *outbytesleft) {
        free(wide);
        errno = out_size <= 0 ? EILSEQ : E2BIG;
        return (size_t)-1;
    }
    WideCharToMultiByte(CP_UTF8, 0, wide, wide_size, *outbuf, out_size, NULL, NULL);
    free(wide);
    *inbuf += in_size;
    *inbytesleft = 0;
    *outbuf += out_size;
    *outbytesleft -= (size_t)out_size;
    return 0;
}

int iconv_close(iconv_t cd) {
    (void)cd;
    return 0;
}

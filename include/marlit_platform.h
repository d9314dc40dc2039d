/*
 * marlit_platform: the product's base-services library.
 *
 * Every function below is a plain C function with a fixed name (and, in the
 * Windows build, a fixed ordinal). The library never allocates, keeps no
 * error code and checks pointers only where a comment says so; callers
 * supply every buffer and guarantee its size.
 *
 * Types are the same on every host: counts, lengths and indices are
 * uint32_t, character arguments int32_t, wide strings arrays of uint16_t
 * UTF-16 code units (never wchar_t).
 */
#ifndef MARLIT_PLATFORM_H
#define MARLIT_PLATFORM_H

/* A C header: the C++ modernisations clang-tidy suggests do not apply. */
/* NOLINTBEGIN(modernize-deprecated-headers, modernize-use-using) */
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(MARLIT_PLATFORM_BUILD)
#define MARLIT_API __declspec(dllexport)
#else
#define MARLIT_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define MARLIT_API __attribute__((visibility("default")))
#else
#define MARLIT_API
#endif

#if defined(__GNUC__)
#define MARLIT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define MARLIT_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Stopwatch timers: microsecond units over a whole-second clock ---- */

/* Caller-owned stopwatch. The total is read straight from `elapsed`. */
typedef struct QKTimer {
    uint32_t start;   /* reading taken by the last QKTimer_Start */
    uint32_t elapsed; /* sum of intervals since Init/Reset, modulo 2^32 */
    uint32_t spare;   /* cleared by QKTimer_Init, otherwise never touched */
} QKTimer;

/* Clears start, elapsed and spare. */
MARLIT_API void QKTimer_Init(QKTimer *timer);
/* Clears start and elapsed; spare is kept. */
MARLIT_API void QKTimer_Reset(QKTimer *timer);
/* Sets start to the current reading; returns the low 32 bits of the seconds clock. */
MARLIT_API uint32_t QKTimer_Start(QKTimer *timer);
/* Adds (reading - start) mod 2^32 to elapsed and returns that interval; a
 * whole number of seconds times 1000000, so a stretch within one second is 0. */
MARLIT_API uint32_t QKTimer_Stop(QKTimer *timer);
/* Current reading: (seconds since 1970 UTC) * 1000000, modulo 2^32. */
MARLIT_API uint32_t _QKTimer_ImplGetTime(void);

/* ---- Byte order, global area and assertion hook ---- */

/* The platform's byte-order code: always 0 (the native, little-endian order). */
MARLIT_API int32_t Platform_GetByteOrder(void);
/* The platform's string-format code: always 0. */
MARLIT_API int32_t Platform_GetStringFormat(void);
/* 1 when data in byte order `order` must be swapped here (any nonzero code), else 0. */
MARLIT_API int32_t Platform_NeedByteSwap(int32_t order);
/* Reverses the bytes of each of `count` elements of `size` bytes at `data`, in place. */
MARLIT_API void Platform_Swap(void *data, uint32_t count, uint32_t size);
/* Does nothing: a false condition is not reported. */
MARLIT_API void cstdlib_assert_(int32_t condition);
/* Lends the shared 80-byte, 8-byte-aligned global area: stores its address
 * through `area` and 10 through `count`, each only when not null. */
MARLIT_API void velk_BorrowGlobalVarPtr(void **area, int32_t *count);

/* ---- Character classes (ASCII only; only the low 8 bits of c count) ---- */

/* Unlike the C library's, the predicates return the masked class flags, not
 * 1 (test against zero), and take any int32_t: EOF (-1) is 0xFF, no class. */

MARLIT_API int32_t cstdlib_isalnum(int32_t c);  /* 0x04 digit, 0x01 upper, 0x02 lower */
MARLIT_API int32_t cstdlib_isalpha(int32_t c);  /* 0x01 upper, 0x02 lower */
MARLIT_API int32_t cstdlib_iscntrl(int32_t c);  /* 0x20 for 0-31 and 127 */
MARLIT_API int32_t cstdlib_isdigit(int32_t c);  /* 0x04 for 0-9 */
MARLIT_API int32_t cstdlib_isgraph(int32_t c);  /* letter, digit or punctuation flag */
MARLIT_API int32_t cstdlib_islower(int32_t c);  /* 0x02 for a-z */
MARLIT_API int32_t cstdlib_isprint(int32_t c);  /* as isgraph, or 0x40 for the space */
MARLIT_API int32_t cstdlib_ispunct(int32_t c);  /* 0x10 */
MARLIT_API int32_t cstdlib_isspace(int32_t c);  /* 0x08 for 9-13 and 32 */
MARLIT_API int32_t cstdlib_isupper(int32_t c);  /* 0x01 for A-Z */
MARLIT_API int32_t cstdlib_isxdigit(int32_t c); /* 0x80 for 0-9, A-F, a-f */
/* c + 32 when the low 8 bits of c are A-Z (the whole 32-bit value moves), else c. */
MARLIT_API int32_t cstdlib_tolower(int32_t c);
/* c - 32 when the low 8 bits of c are a-z (the whole 32-bit value moves), else c. */
MARLIT_API int32_t cstdlib_toupper(int32_t c);

/* ---- Code-page case folding (the argument is compared as a whole) ---- */

/* Lower case in code page 437; values outside its table come back unchanged. */
MARLIT_API uint32_t depes_tolower(uint32_t c);
/* Lower case in Windows code page 1252; values outside its table come back unchanged. */
MARLIT_API uint32_t zent_tolower(uint32_t c);
/* Simple lower case of a UTF-16 unit for Latin, Greek and Cyrillic; other
 * values come back as their low 16 bits, unfolded (0x10041 gives 0x41). */
MARLIT_API uint16_t zent_towlower(uint32_t c);

/* ---- Byte strings (bytes compare unsigned) ----
 * Each reads as if one byte at a time: besides the bytes that walk reads, only
 * the rest of an aligned block (8 to 64 bytes, never crossing a page) holding
 * one of them, and no block lying wholly past a terminator, a match or n bytes
 * of a counted source. So nothing past those can fault.
 * Copies behave as memmove: a string shifted towards the start of its own
 * buffer comes out as a front-to-back copy. */

/* Copies src onto the end of dst; returns dst. */
MARLIT_API char *cstdlib_strcat(char *dst, const char *src);
/* First byte equal to the low 8 bits of c (the terminator included), or null. */
MARLIT_API char *cstdlib_strchr(const char *s, int32_t c);
/* Exactly -1, 0 or 1. */
MARLIT_API int32_t cstdlib_strcmp(const char *a, const char *b);
/* Copies src with its terminator; returns dst. */
MARLIT_API char *cstdlib_strcpy(char *dst, const char *src);
/* Bytes before the terminator. */
MARLIT_API uint32_t cstdlib_strlen(const char *s);
/* Appends at most n bytes of src and always terminates (n + 1 bytes at most). */
MARLIT_API char *cstdlib_strncat(char *dst, const char *src, uint32_t n);
/* Difference of the bytes where the comparison stopped (-255..255), not its sign. */
MARLIT_API int32_t cstdlib_strncmp(const char *a, const char *b, uint32_t n);
/* Writes exactly n bytes: src, then zeros; no terminator when src has n or more. */
MARLIT_API char *cstdlib_strncpy(char *dst, const char *src, uint32_t n);
/* Last byte equal to the low 8 bits of c (the terminator for 0), or null. */
MARLIT_API char *cstdlib_strrchr(const char *s, int32_t c);
/* First occurrence of needle; an empty needle gives haystack. */
MARLIT_API char *cstdlib_strstr(const char *haystack, const char *needle);

/* ---- Character-set scanning (all 256 byte values can be members) ---- */

/* Length of the leading run of bytes outside the set. */
MARLIT_API uint32_t cstdlib_strcspn(const char *s, const char *control);
/* First byte of s in the set, or null. */
MARLIT_API char *cstdlib_strpbrk(const char *s, const char *control);
/* Length of the leading run of bytes inside the set. */
MARLIT_API uint32_t cstdlib_strspn(const char *s, const char *control);

/* ---- Memory blocks ---- */

/* First of the n bytes equal to the low 8 bits of c, or null. Reads as the
 * byte strings do: nothing past the match, beyond the rest of its aligned
 * block, so a count larger than the readable block is safe when a match comes
 * first. */
MARLIT_API void *cstdlib_memchr(const void *s, int32_t c, uint32_t n);
/* Difference of the bytes where the comparison stopped (-255..255), not its sign. */
MARLIT_API int32_t cstdlib_memcmp(const void *a, const void *b, uint32_t n);
/* Copies lowest address first: a destination inside the source repeats the
 * pattern, as a byte-by-byte forward copy would. */
MARLIT_API void *cstdlib_memcpy(void *dst, const void *src, uint32_t n);
/* Copies correctly whatever the overlap (the host memmove does the moving). */
MARLIT_API void *cstdlib_memmove(void *dst, const void *src, uint32_t n);
/* Stores the low 8 bits of c into n bytes. */
MARLIT_API void *cstdlib_memset(void *dst, int32_t c, uint32_t n);

/* ---- Wide strings (uint16_t units, compared unsigned, no surrogate handling) ---- */

/* Copies src onto the end of dst; returns dst. */
MARLIT_API uint16_t *extstdlib_wcscat(uint16_t *dst, const uint16_t *src);
/* First unit equal to c as a whole 32-bit value (0 finds the terminator);
 * c above 0xFFFF never matches. */
MARLIT_API uint16_t *extstdlib_wcschr(const uint16_t *s, int32_t c);
/* Exactly -1, 0 or 1. */
MARLIT_API int32_t extstdlib_wcscmp(const uint16_t *a, const uint16_t *b);
/* Copies src with its terminator; returns dst. */
MARLIT_API uint16_t *extstdlib_wcscpy(uint16_t *dst, const uint16_t *src);
/* Units before the terminator. */
MARLIT_API uint32_t extstdlib_wcslen(const uint16_t *s);
/* Unlike strncat: does wcsncpy at dst's terminator, writing exactly n units,
 * so a src of n or more units leaves dst unterminated. */
MARLIT_API uint16_t *extstdlib_wcsncat(uint16_t *dst, const uint16_t *src, uint32_t n);
/* Writes exactly n units: src, then zeros; no terminator when src has n or more. */
MARLIT_API uint16_t *extstdlib_wcsncpy(uint16_t *dst, const uint16_t *src, uint32_t n);

/* ---- Case-insensitive comparison (bytes read as signed, folded by cstdlib_tolower) ---- */

/* Difference of the folded characters where the strings first differ; 0 when equal. */
MARLIT_API int32_t QK_stricmp(const char *a, const char *b);
/* As QK_stricmp over at most n characters; n = 0 reads nothing. */
MARLIT_API int32_t QK_strnicmp(const char *a, const char *b, uint32_t n);

/* ---- Integer parsing and absolute value (32-bit) ---- */

/* |v|; -2147483648 comes back unchanged. */
MARLIT_API int32_t cstdlib_abs(int32_t v);
/* cstdlib_atol of s: wraps where the C library's atoi has no defined result. */
MARLIT_API int32_t cstdlib_atoi(const char *s);
/* Decimal value of s, wrapping modulo 2^32 instead of overflowing. */
MARLIT_API int32_t cstdlib_atol(const char *s);
/* Same as cstdlib_abs: long is 32 bits here. */
MARLIT_API int32_t cstdlib_labs(int32_t v);
/* strtol with clamping and no error indicator (errno is not set); a refused
 * radix (< 0, 1, > 36) gives 0 with s in *end. Unlike the C library's, a "0x"
 * or "0X" prefix (radix 0 or 16) with no hex digit after it converts nothing,
 * so the result is 0 and *end receives s itself, the start of the text, not
 * the address of the 'x'. */
MARLIT_API int32_t cstdlib_strtol(const char *s, char **end, int32_t radix);
/* strtoul with clamping; a '-' negates the result, so an overflowing negative
 * gives 1. A refused radix and a "0x" prefix with no hex digit after it, as
 * for cstdlib_strtol. */
MARLIT_API uint32_t cstdlib_strtoul(const char *s, char **end, int32_t radix);

/* ---- Radix formatting and lenient decimal parsing ---- */

/* Null-safe decimal reader: skips spaces and tabs, one sign, wraps modulo 2^32. */
MARLIT_API int32_t QK_atoi(const char *s);
/* As QK_atoi, but a '-' means no number (0). */
MARLIT_API uint32_t QK_atou(const char *s);
/* Writes value in radix 2-36, lower-case digits; '-' only in radix 10 (a negative
 * value in another radix is written as its 32-bit pattern). Needs 33 bytes at most.
 * A radix outside 2-36 writes the empty string (only the terminator). Returns buf. */
MARLIT_API char *QK_itoa(int32_t value, char *buf, int32_t radix);
/* Writes value in radix 2-36, lower-case digits; needs 33 bytes at most. A radix
 * outside 2-36 writes the empty string (only the terminator). Returns buf. */
MARLIT_API char *QK_utoa(uint32_t value, char *buf, uint32_t radix);

/* ---- Quicksort and binary search ---- */

/* Negative, zero or positive as the first value orders before, equal to or
 * after the second; must return 0 for the same address twice. */
typedef int32_t (*marlit_compare_fn)(const void *, const void *);

/* In-place quicksort with a fixed order of work (middle pivot, recursion on
 * the left part only): the sequence of compare(element, pivot) calls and the
 * final order of equal elements are fixed. Stack: allow up to count / 2 + 1
 * nested levels (49,999 for 100,000 elements when every pivot is the second
 * largest of its range) of the size below, plus the fixed part and the
 * caller's compare; near-middle pivots nest about log2(count) levels.
 * Optimised builds, by ABI:
 *
 *   ABI                    per level   fixed       worst case, 100,000 elements
 *   SysV x86-64            48 bytes    128 bytes   2.4 MB
 *   ARM EABI (ARM state)   40 bytes    128 bytes   2.0 MB
 *   AArch64 (AAPCS64)      48 bytes    144 bytes   2.4 MB
 *   Windows x64           112 bytes    208 bytes   5.6 MB (a default 1 MB
 *                                                  thread stack holds ~9,000)
 *   i686 Windows (cdecl)   48 bytes    128 bytes   2.4 MB
 */
MARLIT_API void zent_qsort(void *base, uint32_t count, uint32_t width, marlit_compare_fn compare);
/* Binary search probing (num - 1) / 2; the key is always the first argument. */
MARLIT_API void *zent_bsearch(const void *key, const void *base, uint32_t count, uint32_t width,
                              marlit_compare_fn compare);
/* Same operation as zent_bsearch. */
MARLIT_API void *wce_bsearch(const void *key, const void *base, uint32_t count, uint32_t width,
                             marlit_compare_fn compare);

/* ---- Debug files and console output ----
 * The three leading arguments of every dbg_ operation are not read. Results
 * are 0 for any failure or refusal, else the platform's count; a refused call
 * touches no file. A debug file's name is the path opened, unchanged, and is
 * matched byte for byte (case included) with the names of the open files. */

/* Writes count bytes to a binary debug file; 0 for a negative count or a text
 * file. Null data with a positive count writes nothing and gives 0. */
MARLIT_API int32_t dbg_binwrite_(uintptr_t unused1, uintptr_t unused2, uintptr_t unused3,
                                 const char *name, const void *data, int32_t count);
/* Closes the debug file opened under name; 1 when the close succeeds. The
 * name is free again even when the close fails. */
MARLIT_API int32_t dbg_fclose_(uintptr_t unused1, uintptr_t unused2, uintptr_t unused3,
                               const char *name);
/* Opens one of at most four debug files. flags: 1 binary, 2 append (else the
 * file is emptied); other bits are kept and ignored. The name pointer is kept,
 * not copied: leave the text in place and unchanged until dbg_fclose_. */
MARLIT_API int32_t dbg_fopen_(uintptr_t unused1, uintptr_t unused2, uintptr_t unused3,
                              const char *name, uint32_t flags);
/* Formatted text to a text debug file, with the platform's printf rules;
 * empty output gives 0. A null format writes nothing and gives 0. */
MARLIT_API int32_t dbg_fprintf_(uintptr_t unused1, uintptr_t unused2, uintptr_t unused3,
                                const char *name, const char *format, ...) MARLIT_PRINTF(5, 6);
/* Text to a text debug file, without its terminator; an empty text gives 0. */
MARLIT_API int32_t dbg_fputs_(uintptr_t unused1, uintptr_t unused2, uintptr_t unused3,
                              const char *name, const char *text);
/* Formatted text to standard output, with the platform's printf rules; empty
 * output gives 0. A null format writes nothing and gives 0. */
MARLIT_API int32_t dbg_printf_(uintptr_t unused1, uintptr_t unused2, uintptr_t unused3,
                               const char *format, ...) MARLIT_PRINTF(4, 5);
/* Text to standard output, no line end added; a null or empty text gives 0. */
MARLIT_API int32_t dbg_puts_(uintptr_t unused1, uintptr_t unused2, uintptr_t unused3,
                             const char *text);

/* ---- Environment and files ---- */

/* Reads the string value `name` of the registry key
 * HKEY_LOCAL_MACHINE\SOFTWARE\Quorlane\Environment. Returns a static buffer
 * overwritten by the next successful call, or null. Not the C library's
 * environment. Null for a null name, for a name longer than 1023 UTF-16
 * units, and for text that does not fit 1023 bytes; a miss leaves the buffer
 * as it was. A value stored without a terminator ends at its stored size.
 * Every call sees the registry as it is then: on Linux each call checks with
 * one stat that the registry file is unchanged, and reads it again when it
 * is not (files up to 64 MiB; see marlit-registry(5) or docs/registry.md).
 * Safe to call from several threads at once: each call is serialised, and
 * its result is a terminated text of at most 1023 bytes that was the value at
 * some moment. But the buffer is one for all callers, and the next successful
 * call from any thread overwrites it: copy the text before another call.
 *
 * Two things to know about the name getenv:
 * - A file that includes <stdlib.h> sees the C library's declaration too,
 *   which marks the name as never null; the compiler may then drop the
 *   caller's own null checks around the call. Pass a null name only from
 *   code where that declaration is not in sight.
 * - A program calls this getenv only when the library comes before the C
 *   library in its link order (the usual order, as with -lmarlit_platform on
 *   the command line); in such a program a lookup by name through
 *   dlsym(RTLD_DEFAULT, "getenv") finds this one as well. */
/* <stdlib.h> declares the C library's getenv, before or after this header:
 * this second declaration is meant, and so is the import attribute that only
 * it carries. glibc marks its declaration noexcept in C++, others do not, and
 * the two must agree (the library's definition takes the same mark). */
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wredundant-decls"
#endif
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdll-attribute-on-redeclaration"
#endif
#if defined(__cplusplus) && defined(__GLIBC__) && defined(__GNUC__)
#define MARLIT_GETENV_NOEXCEPT noexcept
#else
#define MARLIT_GETENV_NOEXCEPT
#endif
/* NOLINTNEXTLINE(readability-redundant-declaration): the library's own getenv */
MARLIT_API char *getenv(const char *name) MARLIT_GETENV_NOEXCEPT;
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
/* Deletes a file by UTF-16 path: 0 on success, 1 on any failure (the C
 * library's remove gives -1 and sets errno). */
MARLIT_API int32_t wce__wremove(const uint16_t *path);

#ifdef __cplusplus
}
#endif

/* NOLINTEND(modernize-deprecated-headers, modernize-use-using) */

#endif /* MARLIT_PLATFORM_H */

/* Stands in for the Universal CRT's <stdlib.h>, which this machine lacks,
 * where the public header meets it: its getenv, declared __cdecl, with the
 * import attribute when the program uses the CRT's DLL (_DLL) and without it
 * when the CRT is linked in. */
#ifndef MARLIT_MSVC_STDLIB_STUB_H
#define MARLIT_MSVC_STDLIB_STUB_H
#include <stddef.h>

#if defined(_DLL)
#define MARLIT_STUB_CRTIMP __declspec(dllimport)
#else
#define MARLIT_STUB_CRTIMP
#endif

#ifdef __cplusplus
extern "C" {
#endif
MARLIT_STUB_CRTIMP char *__cdecl getenv(char const *name);
#ifdef __cplusplus
}
#endif
#endif

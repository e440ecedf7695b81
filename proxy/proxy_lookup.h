#pragma once
/* The IID lookup of the proxy file description, which the run time calls to
   find an interface's tables. Plain C declarations, so C++ tests can call it. */

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 and the interface's table index (0: IVYXEFSAgent2, 1: IVYXEFSAgent) in
 *index when iid is one of the two; 0, with *index untouched, otherwise. */
int __stdcall LookupProxyIndex(const IID* iid, int* index);

#ifdef __cplusplus
}
#endif

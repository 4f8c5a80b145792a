// The C library declares a function named unshare() in <sched.h> (pulled in
// by <pthread.h> and the thread headers too), which clashes with this
// program's namespace of the same name. Every file of the program includes
// this header before any other, so <sched.h> is read once with that one
// declaration renamed; nothing here calls the function.
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1
#endif
#define unshare qv_libc_unshare_unused
#include <sched.h>
#undef unshare

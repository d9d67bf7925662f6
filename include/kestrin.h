/* The Kestrin interpreter runtime interface, as modules compile against it.
 *
 * Conventions for every header below: functions need the interpreter lock
 * unless tagged otherwise; a function may raise (a C++ exception that
 * unwinds native frames) when its comment names an error or when it runs
 * script code; one that makes objects may run the collector, which keeps
 * alive every VALUE held in a native local but nothing else in native
 * memory that no mark function or root reaches.  Returned C strings belong
 * to the interpreter unless the comment says otherwise.
 *
 * Each declaration carries a contract tag, alone or for the block below it:
 *   raises: the exceptions the call itself may raise; "any" when it runs
 *           script code, whose errors pass through; "NoMemoryError" alone
 *           when it allocates and raises nothing else; "none" when it never
 *           raises, not even for memory.  Every call that allocates may
 *           raise NoMemoryError.  With KESTRIN_CHECK=1 an exception leaving
 *           an entry point tagged "none" is a fatal report.
 *   gc:     "may run" when the call allocates objects and so may collect;
 *           "none" when it never collects (making the exception object of
 *           a raise may still collect on that path, and so may native
 *           allocation, which collects once before it fails).
 *   lock:   "held" when the caller must hold the interpreter lock; "any"
 *           when the call is safe with or without it; "released" when it
 *           must be called without it.
 *   runs:   the script methods the call may invoke (arbitrary code when
 *           they are redefined); absent when it runs no script code.
 */
#ifndef KESTRIN_H
#define KESTRIN_H

#include "kestrin/version.h"
#include "kestrin/value.h"
#include "kestrin/st.h"
#include "kestrin/object.h"
#include "kestrin/class.h"
#include "kestrin/eval.h"
#include "kestrin/error.h"
#include "kestrin/gc.h"
#include "kestrin/string.h"
#include "kestrin/array.h"
#include "kestrin/numeric.h"
#include "kestrin/onig.h"
#include "kestrin/encoding.h"
#include "kestrin/transcode.h"
#include "kestrin/re.h"
#include "kestrin/io.h"
#include "kestrin/thread.h"
#include "kestrin/load.h"
#include "kestrin/time.h"
#include "kestrin/marshal.h"
#include "kestrin/process.h"

#endif

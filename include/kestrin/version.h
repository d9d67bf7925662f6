/* The host's own version: major.minor.patch, raised with each release of this
 * tree.  Modules that report the version they were built for use it. */
#ifndef KESTRIN_VERSION_H
#define KESTRIN_VERSION_H

#define KESTRIN_VERSION "0.1.0"

#endif

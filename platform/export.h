#pragma once
/* How the unit marks the names it exports (C and C++).  An ELF shared library
 * (Linux) exports what has default visibility; protected visibility exports a
 * name while the library's own calls keep binding to its own definition.  A
 * DLL exports what its module-definition file names (fmi/vornwin3264.def),
 * and its own calls always bind inside it, so the marks are empty there. */
#if defined(_WIN32)
#define PLATFORM_EXPORT
#define PLATFORM_EXPORT_PROTECTED
#else
#define PLATFORM_EXPORT __attribute__((visibility("default")))
#define PLATFORM_EXPORT_PROTECTED __attribute__((visibility("protected")))
#endif

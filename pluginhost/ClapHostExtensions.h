#pragma once

// CLAP declarations that Debian's header copy (CLAP 1.1.1) does not carry.
// Only what this host offers or uses; names and layout follow CLAP's public C ABI.
// Plain C, so the test plugins can use it too.

#include <ext/timer-support.h>
#include <plugin.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// POSIX file-descriptor support: a Linux plugin hands the host the descriptors it wants watched
// (typically its X11 connection) and gets on_fd calls from the host's main thread.
static const char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum
{
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support
{
    void (CLAP_ABI* on_fd) (const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support
{
    bool (CLAP_ABI* register_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (CLAP_ABI* modify_fd) (const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    bool (CLAP_ABI* unregister_fd) (const clap_host_t* host, int fd);
} clap_host_posix_fd_support_t;
#ifdef __cplusplus
}
#endif

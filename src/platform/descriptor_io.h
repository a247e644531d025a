// POSIX only: one read or write on a non-blocking descriptor as the bridge's
// loop sees it. The host's standard streams and the editor's socket share
// it, so that every descriptor turns a call's result into an IoResult the
// same way.
#pragma once

#include "platform/pipe_client.h"

#include <cstddef>

#include <sys/uio.h>

namespace vemo {

// read(2) and write(2), each retried while a signal interrupts it. EAGAIN
// is WouldBlock, never an end; a read of 0 bytes is the end.
IoResult readDescriptor(int fd, char* data, std::size_t size);
IoResult writeDescriptor(int fd, const char* data, std::size_t size);
// writev(2), the same way: Done counts the bytes taken from the front.
IoResult writeDescriptorGather(int fd, const iovec* vectors, int count);
// recv(2) on a socket with MSG_DONTWAIT: never waits, whatever the
// socket's shared status says.
IoResult receiveFromSocket(int fd, char* data, std::size_t size);
// send(2) on a socket, without SIGPIPE: a peer that went away is a failed
// write even where the signal is not ignored.
IoResult sendToSocket(int fd, const char* data, std::size_t size);
// sendmsg(2), the same way, gathered as writeDescriptorGather.
IoResult sendToSocketGather(int fd, const iovec* vectors, int count);

// Pipes and sockets are made non-blocking; anything else is left as it is
// (see descriptor_io_posix.cpp). Returns whether the mode was changed.
bool makeNonBlocking(int fd);
// Undoes makeNonBlocking.
void makeBlocking(int fd);

}  // namespace vemo

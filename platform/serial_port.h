// POSIX serial port (termios) with the behaviour the serial link expects of a comm port:
// exclusive open (refused while another program holds the port), raw 8N1 without flow control,
// DTR/RTS raised, reads that return at once with waiting bytes or after at most a given time,
// synchronous writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Folder of the device nodes, from HALVBSL_DEV_DIR (default "/dev"), read once.
const std::string& DevDir();
// Points DevDir elsewhere (null: back to the default); for tests.
void SetDevDirForTest(const char* dir);

// A port name as the user sees it ("ttyUSB0") or a full path ("/dev/ttyUSB0") -> path to open.
std::string PortPath(const char* name);

// Maps an errno of open/configure to the shared codes; never returns a raw -errno.
int MapOpenErrno(int err);

// Opens and configures the port. Returns the fd (> 0) or a shared code (base/codes.h); *err
// receives errno. The fd is never 0, so 0 can stand for "closed" in the callers' records.
// A port that another process holds (flock, TIOCEXCL, a live lock file, or just open: see
// port_holders.h) is refused with kPortInUse and EBUSY before its settings are touched, and
// *inUseBy (when given) says who holds it. While open the port carries our flock, TIOCEXCL and,
// where the lock folder lets us, a lock file.
int PortOpen(const char* path, int32_t baud, int* err, std::string* inUseBy = nullptr);
// Clears the exclusive flag, lowers DTR, closes and removes the lock file. Returns 0 or -1 with
// *err.
int PortClose(int fd, int* err);
// Sets the line speed after the pending output has gone. 0 or a code, *err receives errno.
int PortSetBaud(int fd, int32_t baud, int* err);
// Reads what is waiting, or waits up to waitMs for the first byte. Returns the count (0 after the
// wait), or -1 on failure or hang-up (*err receives errno; EIO for a hang-up).
long PortRead(int fd, void* buf, size_t max, int waitMs, int* err);
// Waits up to waitMs for a hang-up without consuming input: -1 on hang-up, 0 otherwise.
int PortWaitHangup(int fd, int waitMs, int* err);
// Writes all bytes within 100 ms + 10 ms per byte, then waits until they left. Returns the count
// written (short after the deadline), or -1 with *err.
long PortWrite(int fd, const void* data, size_t count, int* err);
// Discards the driver's receive queue.
void PortFlushInput(int fd);
// Host speed the port is set to (0 when unknown).
int32_t PortGetBaud(int fd);

// termios speed constant for a rate, or 0 when the rate is not supported.
unsigned SpeedConstant(int32_t baud);
int32_t SpeedFromConstant(unsigned speed);

}  // namespace platform

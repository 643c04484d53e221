/* The benchmark's floor: the least a whois liveness probe can do (resolve, connect, send the
 * query, read to the end, look for the marker, exit 0 when found), with no limits and no report. */
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static const char query[] = "alive@whois\r\n";
  static char reply[1 << 20];
  struct addrinfo hints = {.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM};
  struct addrinfo* addresses = NULL;
  if (argc != 3 || getaddrinfo(argv[1], argv[2], &hints, &addresses) != 0) return 2;
  int fd = -1;
  for (struct addrinfo* a = addresses; a != NULL && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(addresses);
  if (fd < 0 || send(fd, query, sizeof query - 1, MSG_NOSIGNAL) != (ssize_t)(sizeof query - 1)) {
    return 2;
  }
  size_t size = 0;
  ssize_t got;
  while (size < sizeof reply && (got = read(fd, reply + size, sizeof reply - size)) > 0) {
    size += (size_t)got;
  }
  close(fd);
  return memmem(reply, size, "alive", 5) != NULL ? 0 : 2;
}

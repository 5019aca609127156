// Test support: the configuration files of a product root as the PDV interface manager reads
// them at start-up (comunic.cnf, tilbex.ini, audit.ini, a merchant's configuration), and a free
// loopback port for its listener. Header-only; also used by the load benchmark.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "morvo_test_files.h"

namespace morvo_test {

// Bytes of a merchant's configuration file (config/<merchant>.cnf).
constexpr size_t kMerchantConfigSize = 688;

// Whether a TCP port of loopback can be bound now (0: any; *port then says which).
inline bool BindsLoopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t n = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0;
  if (ok) *port = ntohs(a.sin_port);
  close(fd);
  return ok;
}

// A TCP port of loopback that nobody listens on now; 0 when none could be had. It is taken below
// the system's range of ephemeral ports (32768 on), from which every outgoing connection of the
// tests running beside this one takes its local port: one of those could otherwise take it
// between this look and the listener's bind. The ports are handed out one after another from a
// cursor that every test process of the user shares (a file under /tmp, read and moved under a
// lock), so that two tests starting at the same moment never look at the same port either.
inline int FreePort() {
  constexpr int kFirst = 20000, kCount = 12768;  // 20000-32767
  const std::string cursor_file = "/tmp/morvo-test-ports-" + std::to_string(getuid());
  const int fd = open(cursor_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX) == 0) {
    uint32_t cursor = 0;
    if (pread(fd, &cursor, sizeof cursor, 0) != static_cast<ssize_t>(sizeof cursor))
      cursor = static_cast<uint32_t>(getpid());
    int port = 0;
    for (int attempt = 0; attempt < 200 && port == 0; ++attempt) {
      int candidate = kFirst + static_cast<int>(cursor++ % kCount);
      if (BindsLoopback(&candidate)) port = candidate;
    }
    const bool saved = pwrite(fd, &cursor, sizeof cursor, 0) == static_cast<ssize_t>(sizeof cursor);
    close(fd);  // lets the lock go
    if (port != 0 && saved) return port;
  } else if (fd >= 0) {
    close(fd);
  }
  int port = 0;
  return BindsLoopback(&port) ? port : 0;
}

// A comunic.cnf record of 130 bytes: the type, then the 16-bit words after it, little-endian;
// the rest zero.
inline std::string ComunicRecord(int16_t type, const std::vector<int16_t> &words = {}) {
  std::string r(130, '\0');
  auto put = [&](size_t i, int16_t v) {
    r[2 * i] = static_cast<char>(v & 0xFF);
    r[2 * i + 1] = static_cast<char>((static_cast<uint16_t>(v) >> 8) & 0xFF);
  };
  put(0, type);
  for (size_t i = 0; i < words.size(); ++i) put(i + 1, words[i]);
  return r;
}

// A channel record (type 0): the channel and its communication type.
inline std::string ComunicChannel(int16_t channel, int16_t type) {
  return ComunicRecord(0, {channel, 0, type});
}

// A network record (type 1): network, channel, gateway address and port, alternate gateway
// address and port, length-field type and size.
inline std::string ComunicNetwork(int16_t network, int16_t channel,
                                  const std::string &gateway = "", int16_t port = 0,
                                  const std::string &alternate = "", int16_t alternatePort = 0,
                                  uint8_t lengthType = 0, uint8_t lengthSize = 2) {
  std::string r = ComunicRecord(1, {network, channel});
  r.replace(12, gateway.size() < 15 ? gateway.size() : 15, gateway.substr(0, 15));
  r[28] = static_cast<char>(port & 0xFF);
  r[29] = static_cast<char>((static_cast<uint16_t>(port) >> 8) & 0xFF);
  r.replace(30, alternate.size() < 15 ? alternate.size() : 15, alternate.substr(0, 15));
  r[46] = static_cast<char>(alternatePort & 0xFF);
  r[47] = static_cast<char>((static_cast<uint16_t>(alternatePort) >> 8) & 0xFF);
  r[48] = static_cast<char>(lengthType);
  r[49] = static_cast<char>(lengthSize);
  return r;
}

// A network record (type 1) of an X.25 channel: network, channel, card number as stored, port
// of the card, EBCDIC flag, called address (at most 15 characters) at 12, calling address at 28
// with its flag at 44 (set when not empty), the user data's length at 45 and its bytes (at most
// 16) at 46.
struct ComunicX25 {
  int16_t network = 0;
  int16_t channel = 0;
  int16_t card = 0;
  int16_t port = 0;
  int16_t ebcdic = 0;
  std::string called;
  std::string calling;
  std::string userData;
};
inline std::string ComunicX25Network(const ComunicX25 &x) {
  std::string r = ComunicRecord(1, {x.network, x.channel, x.card, x.port, x.ebcdic});
  r.replace(12, x.called.size() < 15 ? x.called.size() : 15, x.called.substr(0, 15));
  r.replace(28, x.calling.size() < 15 ? x.calling.size() : 15, x.calling.substr(0, 15));
  r[44] = x.calling.empty() ? 0 : 1;
  const size_t n = x.userData.size() < 16 ? x.userData.size() : 16;
  r[45] = static_cast<char>(n);
  r.replace(46, n, x.userData.substr(0, n));
  return r;
}

// An IF route record (type 2), with its preamble (at most 5 characters) when not empty.
inline std::string ComunicRoute(int16_t ifCode, int16_t network, const std::string &preamble = "") {
  std::string r = ComunicRecord(2, {ifCode, network, static_cast<int16_t>(preamble.empty() ? 0 : 1)});
  r.replace(8, preamble.size() < 5 ? preamble.size() : 5, preamble.substr(0, 5));
  return r;
}

// comunic.cnf: the marker 312 (38 01) and one slot record per network (slot n = network n).
inline std::string ComunicCnf(const std::vector<int> &networks,
                              const std::vector<std::string> &records = {}) {
  std::string c("\x38\x01", 2);
  for (int n : networks)
    c += ComunicRecord(2, {static_cast<int16_t>(n), static_cast<int16_t>(n)});
  for (const std::string &r : records) c += r;
  return c;
}

// tilbex.ini of a test: the listener on `port`, the shortest start-up pause, NFC-e off; `extra`
// (more lines of [Geral], or more sections) appended.
inline std::string TilbexIni(int port, const std::string &extra = "") {
  return "[Geral]\r\nPortaTilbex=" + std::to_string(port) +
         "\r\nTempoEsperaInicializacao=1\r\nDesabilitaNFCE=1\r\n" + extra;
}

// audit.ini: the audit files in the root's audit/ directory.
inline std::string AuditIni() { return "[Geral]\r\nDiretorioAudit=\\morvo\\audit\r\n"; }

// Writes into `root`/config (which must exist) tilbex.ini (TilbexIni(port, extraIni)),
// comunic.cnf with the networks' slots, audit.ini and an all-zero configuration for each
// merchant; whether every file was written whole.
inline bool WriteManagerConfig(const std::string &root, int port, const std::vector<int> &networks,
                               const std::vector<std::string> &merchants,
                               const std::string &extraIni = "") {
  const std::string config = root + "/config/";
  bool ok = WriteFile(config + "tilbex.ini", TilbexIni(port, extraIni)) &&
            WriteFile(config + "comunic.cnf", ComunicCnf(networks)) &&
            WriteFile(config + "audit.ini", AuditIni());
  for (size_t i = 0; ok && i < merchants.size(); ++i)
    ok = WriteFile(config + merchants[i] + ".cnf", std::string(kMerchantConfigSize, '\0'));
  return ok;
}

}  // namespace morvo_test

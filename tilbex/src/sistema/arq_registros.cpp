// Record files: see arq_registros.h.
#include "arq_registros.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plat_lock.h"
#include "plat_path.h"
#include "qd_byteorder.h"
#include "sistema.h"

namespace {

// Reads, writes and appends fixed-size records by number in files under ARQ_DIRETORIO, with the
// open file described by a block the caller keeps. Abre fills the block, and the calls that read,
// write, count or close check it with Valido first; record transfers then go through Le or Grava.
// A record buffer starts with a two-byte big-endian number, followed by the record's bytes, while
// on opening those two bytes carry the record size. `registro_atual` in the block is the cursor
// shared by the sequential calls. Appends and reads of the last record also lock byte 0 while they
// use the file size.
constexpr int kTentativasLeitura = 6;
// 151 attempts have 150 pauses of 100 ms between them, so a lock is waited for about 15 s; the 6
// read attempts wait about half a second.
constexpr int kTentativasTrava = 151;
constexpr uint32_t kPausaMs = 100;

// Ties the handle to the record size, so a block that was never opened or was overwritten is
// unlikely to pass Valido. Handle 5 with 128-byte records gives 0x0005 ^ 0x0080 ^ 0x55AA = 0x552F.
uint16_t Verificacao(int32_t handle, uint16_t tamanho) {
  return static_cast<uint16_t>(static_cast<uint16_t>(handle) ^ tamanho ^ 0x55AA);
}

// Stores and returns the same code, so the block's status always matches what the caller got.
int Status(BLOCO_ARQ_REGISTROS* bloco, int status) {
  bloco->status = static_cast<uint16_t>(status);
  return status;
}

bool Valido(const BLOCO_ARQ_REGISTROS* bloco) {
  return bloco->handle >= 0 && bloco->tamanho_registro != 0 &&
         bloco->verificacao == Verificacao(bloco->handle, bloco->tamanho_registro);
}

// A blank-padded field up to its first blank; empty when it holds a separator or nothing
// usable, so a name cannot leave the log directory.
std::string Campo(const char* campo, size_t tamanho) {
  std::string s;
  for (size_t i = 0; i < tamanho && campo[i] != ' ' && campo[i] != '\0'; ++i) s += campo[i];
  if (s.find_first_of("/\\") != std::string::npos || s == "." || s == "..") return "";
  return s;
}

std::string Caminho(const BLOCO_ARQ_REGISTROS* bloco) {
  std::string nome = Campo(bloco->nome, sizeof bloco->nome);
  std::string ext = Campo(bloco->extensao, sizeof bloco->extensao);
  // Only the name is mandatory: an empty or refused extension leaves a path that ends in a dot.
  if (nome.empty()) return "";
  return std::string(ARQ_DIRETORIO) + nome + "." + ext;
}

bool Tamanho(int fd, uint64_t* tamanho) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *tamanho = static_cast<uint64_t>(st.st_size);
  return true;
}

// Exclusive lock of byte 0 of the open file (an open-file-description lock: it conflicts with
// other handles of this process too).
bool TravaByteZero(int fd) {
  for (int tentativa = 1;; ++tentativa) {
    int rc = PLAT_LockRange(fd, 0, 1, 0);
    if (rc == 0) return true;
    // EAGAIN means another holder has the byte and is worth waiting for; another error ends the
    // attempt at once.
    if (rc != EAGAIN) return false;
    if (tentativa >= kTentativasTrava) return false;
    DosSleep(kPausaMs);
  }
}

void SoltaByteZero(int fd) { PLAT_UnlockRange(fd, 0, 1); }

// `registro` needs room for the record size plus 2 bytes, since the data goes behind the number.
// Record 0 starts the file, so record 3 of 128 bytes is at 384. The cursor moves to `numero` even
// when the read fails.
int Le(BLOCO_ARQ_REGISTROS* bloco, uint16_t numero, void* registro) {
  const size_t tamanho = bloco->tamanho_registro;
  unsigned char* dados = static_cast<unsigned char*>(registro) + 2;
  const off_t posicao = static_cast<off_t>(numero) * static_cast<off_t>(tamanho);
  bloco->registro_atual = numero;
  for (int tentativa = 1;; ++tentativa) {
    ssize_t n;
    do {
      n = pread(bloco->handle, dados, tamanho, posicao);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Status(bloco, ARQ_ERRO_ES);
    // A short read, including 0 bytes at the end of the file, is retried; a number past the end
    // therefore costs about half a second before ARQ_FORA.
    if (static_cast<size_t>(n) == tamanho) break;
    if (tentativa >= kTentativasLeitura) return Status(bloco, ARQ_FORA);
    DosSleep(kPausaMs);  // a writer may be completing the record
  }
  // A first data byte of zero marks an empty record; the zeros Grava puts into a gap read back
  // this way.
  return Status(bloco, dados[0] == 0 ? ARQ_VAZIO : ARQ_OK);
}

int Grava(BLOCO_ARQ_REGISTROS* bloco, uint16_t numero, const void* registro) {
  const size_t tamanho = bloco->tamanho_registro;
  const unsigned char* dados = static_cast<const unsigned char*>(registro) + 2;
  const off_t posicao = static_cast<off_t>(numero) * static_cast<off_t>(tamanho);
  uint64_t atual = 0;
  if (!Tamanho(bloco->handle, &atual)) return Status(bloco, ARQ_ERRO_ES);
  // With 128-byte records, writing record 3 to a 128-byte file first adds 256 zero bytes, and
  // records 1 and 2 then read as empty.
  if (atual < static_cast<uint64_t>(posicao)) {
    // Fill the gap with zero bytes (the file keeps no holes).
    std::vector<unsigned char> zeros(static_cast<size_t>(posicao) - atual, 0);
    size_t feito = 0;
    while (feito < zeros.size()) {
      ssize_t n = pwrite(bloco->handle, zeros.data() + feito, zeros.size() - feito,
                         static_cast<off_t>(atual + feito));
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes written counts as an error too, otherwise the loop could repeat without
      // progress.
      if (n <= 0) return Status(bloco, ARQ_ERRO_ES);
      feito += static_cast<size_t>(n);
    }
  }
  size_t feito = 0;
  while (feito < tamanho) {
    ssize_t n = pwrite(bloco->handle, dados + feito, tamanho - feito,
                       posicao + static_cast<off_t>(feito));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status(bloco, ARQ_ERRO_ES);
    feito += static_cast<size_t>(n);
  }
  // Success is reported only after the data has been flushed; files opened without creation lack
  // O_DSYNC and depend on this call.
  if (fdatasync(bloco->handle) != 0) return Status(bloco, ARQ_ERRO_ES);
  // The cursor stays on the record just written, not on the one after it, so LeProximoRegistro
  // would read that record next.
  bloco->registro_atual = numero;
  return Status(bloco, ARQ_OK);
}

int Abre(BLOCO_ARQ_REGISTROS* bloco, const void* registro, bool cria) {
  if (bloco == nullptr || registro == nullptr) return ARQ_BLOCO_INVALIDO;
  // Invalidates the block first, so a failed open leaves one that Valido refuses. A block that is
  // still open has to be closed before this, or its handle is lost.
  bloco->handle = -1;
  uint16_t tamanho = QD_LoadUInt16Be(registro);
  std::string caminho = Caminho(bloco);
  if (tamanho == 0 || caminho.empty()) return Status(bloco, ARQ_ERRO_ES);
  int fd = -1;
  // O_EXCL makes creation fail on an existing file, reported as ARQ_EXISTE, so existing records
  // are not touched.
  int flags = cria ? (O_RDWR | O_CREAT | O_EXCL | O_DSYNC) : O_RDWR;
  int erro = PLAT_PathOpen(caminho.c_str(), flags, 0666, &fd);
  if (erro == EEXIST && cria) return Status(bloco, ARQ_EXISTE);
  if (erro != 0) return Status(bloco, ARQ_ERRO_ES);
  // A new file is not shared; an opened one is shared with the other openers. A whole-file
  // lock, so that it stays apart from the byte-0 locks of appends.
  if (PLAT_LockWholeFile(fd, cria ? 0 : PLAT_LOCK_SHARED) != 0) {
    close(fd);
    return Status(bloco, ARQ_ERRO_ES);
  }
  bloco->handle = fd;
  bloco->tamanho_registro = tamanho;
  // Sequential reading starts at record 0, although AcrescentaRegistro never uses that number.
  bloco->registro_atual = 0;
  bloco->verificacao = Verificacao(fd, tamanho);
  return Status(bloco, ARQ_OK);
}

// Runs `passo` on the file's size while byte 0 is locked, so that appends and reads of the last
// record each see one size; an I/O error when the lock or the size cannot be had.
template <typename Passo>
int ComTamanhoTravado(BLOCO_ARQ_REGISTROS* bloco, Passo passo) {
  if (!TravaByteZero(bloco->handle)) return Status(bloco, ARQ_ERRO_ES);
  uint64_t tamanho = 0;
  // `passo` runs with the lock held and its status is kept until after the release, so failures
  // inside it also free byte 0.
  int status = Tamanho(bloco->handle, &tamanho) ? passo(tamanho) : Status(bloco, ARQ_ERRO_ES);
  SoltaByteZero(bloco->handle);
  return status;
}

}  // namespace

extern "C" {

// Swaps the two bytes: 0x1234 becomes 0x3412.
uint16_t InverteWord(uint16_t valor) {
  return QD_SwapUInt16(valor);
}

int CriaArqRegistros(BLOCO_ARQ_REGISTROS* bloco, const void* registro) {
  return Abre(bloco, registro, true);
}

int AbreArqRegistros(BLOCO_ARQ_REGISTROS* bloco, const void* registro) {
  return Abre(bloco, registro, false);
}

// Takes the number from the buffer's first two bytes and leaves the cursor there, so a following
// LeProximoRegistro starts with the same record.
int LeRegistro(BLOCO_ARQ_REGISTROS* bloco, void* registro) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco) || registro == nullptr) return Status(bloco, ARQ_BLOCO_INVALIDO);
  return Le(bloco, QD_LoadUInt16Be(registro), registro);
}

int PosicionaLeRegistro(BLOCO_ARQ_REGISTROS* bloco, void* registro) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco) || registro == nullptr) return Status(bloco, ARQ_BLOCO_INVALIDO);
  uint64_t tamanho = 0;
  if (!Tamanho(bloco->handle, &tamanho)) return Status(bloco, ARQ_ERRO_ES);
  uint64_t inicio = static_cast<uint64_t>(QD_LoadUInt16Be(registro)) * bloco->tamanho_registro;
  // Checking the size first gives ARQ_FORA at once, without Le's retries and without moving the
  // cursor. A record that is only partly present passes this test and is retried in Le.
  if (inicio >= tamanho) return Status(bloco, ARQ_FORA);
  return Le(bloco, QD_LoadUInt16Be(registro), registro);
}

// Starts at the cursor, skips empty records and puts the number found into the buffer, whose
// incoming number is ignored. At the end of the file the cursor stays on the first number not
// there, so a later call picks up a record appended meanwhile.
int LeProximoRegistro(BLOCO_ARQ_REGISTROS* bloco, void* registro) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco) || registro == nullptr) return Status(bloco, ARQ_BLOCO_INVALIDO);
  for (;;) {
    uint16_t numero = bloco->registro_atual;
    int status = Le(bloco, numero, registro);
    if (status != ARQ_OK && status != ARQ_VAZIO) return status;
    if (numero == 0xFFFF) return Status(bloco, ARQ_FORA);  // no record number after it
    bloco->registro_atual = static_cast<uint16_t>(numero + 1);
    if (status == ARQ_OK) {
      QD_PutUInt16Be(registro, numero);
      return status;
    }
  }
}

int GravaRegistroNumero(BLOCO_ARQ_REGISTROS* bloco, const void* registro) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco) || registro == nullptr) return Status(bloco, ARQ_BLOCO_INVALIDO);
  return Grava(bloco, QD_LoadUInt16Be(registro), registro);
}

int GravaRegistroAtual(BLOCO_ARQ_REGISTROS* bloco, const void* registro) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco) || registro == nullptr) return Status(bloco, ARQ_BLOCO_INVALIDO);
  return Grava(bloco, bloco->registro_atual, registro);
}

// Meant to follow LeProximoRegistro, which leaves the cursor one past the record returned: after
// reading record 7 the cursor is 8 and 7 is rewritten. Grava then sets the cursor to 7.
int RegravaRegistroAnterior(BLOCO_ARQ_REGISTROS* bloco, const void* registro) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco) || registro == nullptr) return Status(bloco, ARQ_BLOCO_INVALIDO);
  if (bloco->registro_atual == 0) return Status(bloco, ARQ_FORA);
  return Grava(bloco, static_cast<uint16_t>(bloco->registro_atual - 1), registro);
}

// Number choice and write share one lock, so two appenders cannot take the same number. The number
// is returned in `registro`, and it is set there before the write, so it changes even if the write
// fails.
int AcrescentaRegistro(BLOCO_ARQ_REGISTROS* bloco, void* registro) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco) || registro == nullptr) return Status(bloco, ARQ_BLOCO_INVALIDO);
  return ComTamanhoTravado(bloco, [&](uint64_t tamanho) {
    // The division drops an incomplete record at the end: 400 bytes of 128-byte records give 3,
    // and the new record overwrites the last 16 bytes.
    uint64_t numero = tamanho / bloco->tamanho_registro;
    // In an empty file the first append goes to record 1, and Grava fills record 0 with zeros.
    if (numero == 0) numero = 1;  // record 0 is never appended
    if (numero > 0xFFFF) return Status(bloco, ARQ_FORA);  // no record number left
    QD_PutUInt16Be(registro, static_cast<uint16_t>(numero));
    return Grava(bloco, static_cast<uint16_t>(numero), registro);
  });
}

int LeUltimoRegistro(BLOCO_ARQ_REGISTROS* bloco, void* registro) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco) || registro == nullptr) return Status(bloco, ARQ_BLOCO_INVALIDO);
  return ComTamanhoTravado(bloco, [&](uint64_t tamanho) {
    uint64_t quantidade = tamanho / bloco->tamanho_registro;
    // Zero is tested first because subtracting 1 from it would wrap around. The last record may be
    // number 0xFFFF, so up to 65536 records are accepted.
    if (quantidade == 0 || quantidade - 1 > 0xFFFF) return Status(bloco, ARQ_FORA);
    QD_PutUInt16Be(registro, static_cast<uint16_t>(quantidade - 1));
    return Le(bloco, static_cast<uint16_t>(quantidade - 1), registro);
  });
}

// Counts complete records, record 0 and empty ones included, without taking the byte 0 lock; a
// null `quantidade` just tests the block and the file.
int ContaRegistros(BLOCO_ARQ_REGISTROS* bloco, uint32_t* quantidade) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco)) return Status(bloco, ARQ_BLOCO_INVALIDO);
  uint64_t tamanho = 0;
  if (!Tamanho(bloco->handle, &tamanho)) return Status(bloco, ARQ_ERRO_ES);
  if (quantidade != nullptr) {
    *quantidade = static_cast<uint32_t>(tamanho / bloco->tamanho_registro);
  }
  return Status(bloco, ARQ_OK);
}

int FechaArqRegistros(BLOCO_ARQ_REGISTROS* bloco) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  if (!Valido(bloco)) return Status(bloco, ARQ_BLOCO_INVALIDO);
  close(bloco->handle);
  bloco->handle = -1;  // the check word no longer matches: later calls are refused
  return Status(bloco, ARQ_OK);
}

// Skips Valido, so the status can also be reset in a block that is closed or failed to open.
int LimpaStatusArq(BLOCO_ARQ_REGISTROS* bloco) {
  if (bloco == nullptr) return ARQ_BLOCO_INVALIDO;
  return Status(bloco, ARQ_OK);
}

void TocaArquivosLogDia(void) {
  time_t agora = time(nullptr);
  struct tm tm;
  if (localtime_r(&agora, &tm) == nullptr) return;
  for (const char* ext : {".dat", ".srs", ".tdt", ".apr"}) {
    char caminho[64];
    // Names carry month and day but no year: 7 March gives "log_0307.dat" and its three
    // companions.
    snprintf(caminho, sizeof caminho, "%slog_%02d%02d%s", ARQ_DIRETORIO, tm.tm_mon + 1,
             tm.tm_mday, ext);
    int fd = -1;
    // Without O_CREAT a file that does not exist is not created, and its failure does not stop the
    // remaining ones.
    if (PLAT_PathOpen(caminho, O_RDONLY, 0, &fd) == 0) close(fd);
  }
}

}  // extern "C"

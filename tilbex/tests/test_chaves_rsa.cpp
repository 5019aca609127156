// The RSA key store: a seeded pair written and read back, transport-key decryption, the same
// seed giving the same file, the check values against changed and missing entries, a store
// written by another tool (with and without components 08-10), seedless keys, and the thin RSA
// operations.
#include "chaves_rsa.h"

#include <gtest/gtest.h>
#include <mbedtls/base64.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "morvo_test_files.h"
#include "qd_criptorandom.h"
#include "qd_status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Used with sizeof minus 1, so the terminating zero is not part of the seed. Both places that
// generate from it must pass the same length, or the files would differ.
const char kSemente[] = "semente das chaves de teste";

std::string Arquivo(const std::string &diretorio) {
  return diretorio + "/Chaves/ChaveRSA.ini";
}

// The largest values encoded here are 128 bytes, which become 172 characters, well inside the
// buffer. The length n leaves out the terminator.
std::string Base64(const Bytes &b) {
  unsigned char texto[2048];
  size_t n = 0;
  EXPECT_EQ(mbedtls_base64_encode(texto, sizeof texto, &n, b.data(), b.size()), 0);
  return std::string(reinterpret_cast<char *>(texto), n);
}

Bytes Md5(const Bytes &b) {
  Bytes d(16);
  mbedtls_md5_ret(b.data(), b.size(), d.data());
  return d;
}

// Writes the number big-endian in as few bytes as it needs, with no leading zeros. A number that
// was never set has size 0 and gives an empty vector, which the test of the foreign store relies
// on.
Bytes Mpi(const mbedtls_mpi &m) {
  Bytes b(mbedtls_mpi_size(&m));
  EXPECT_EQ(mbedtls_mpi_write_binary(&m, b.data(), b.size()), 0);
  return b;
}

// A transport block as its sender makes it: 24 key bytes and their MD5, PKCS#1 v1.5 enciphered
// with the public key taken from the store.
Bytes BlocoTransporte(ChaveiroRSA *publica, const Bytes &conteudo) {
  // The sender's key is built from the exported modulus and exponent alone, so the block depends
  // on nothing private in the keyring.
  uint8_t n[128], e[4];
  EXPECT_EQ(ExportaChavePublicaRSA(&publica->chave, n, sizeof n, e, sizeof e), 0);
  ChaveRSA remetente;
  IniciaChaveRSA(&remetente);
  EXPECT_EQ(DefineChavePublicaRSA(&remetente, n, sizeof n, e, sizeof e), 0);
  Bytes bloco(CHAVES_RSA_TAM_BLOCO);
  EXPECT_EQ(mbedtls_rsa_rsaes_pkcs1_v15_encrypt(&remetente.rsa, AleatorioProcessoRSA, nullptr,
                                                MBEDTLS_RSA_PUBLIC, conteudo.size(),
                                                conteudo.data(), bloco.data()),
            0);
  LiberaChaveRSA(&remetente);
  return bloco;
}

// 24 random key bytes followed by their 16-byte MD5 make the 40 bytes that DecifraChaveTransporte
// reports on success.
Bytes ConteudoTransporte() {
  Bytes c(24);
  QD_CriptoRandomBytes(c.data(), c.size());
  Bytes md5 = Md5(c);
  c.insert(c.end(), md5.begin(), md5.end());
  return c;
}

// One store per directory under a scratch root, opened on a keyring of the test's own.
class ChavesRSA : public ::testing::Test {
 protected:
  // The pair is generated once and its file kept as text in loja_. Tests write that text, changed
  // or not, into directories of their own, so none of them disturbs another's store.
  static void SetUpTestSuite() {
    raiz_ = new morvo_test::ScratchRoot(false);
    ChaveiroRSA c;
    IniciaChaveiroRSA(&c);
    ASSERT_EQ(DefineArquivoChaveRSA(&c, (raiz_->path() + "/semeado").c_str()), 0);
    ASSERT_EQ(GeraParChavesRSA(&c, reinterpret_cast<const uint8_t *>(kSemente),
                               sizeof kSemente - 1),
              0);
    LiberaChaveiroRSA(&c);
    loja_ = new std::string(morvo_test::ReadFile(Arquivo(raiz_->path() + "/semeado")));
  }
  static void TearDownTestSuite() {
    delete loja_;
    delete raiz_;
  }
  void SetUp() override { IniciaChaveiroRSA(&chaveiro_); }
  void TearDown() override { LiberaChaveiroRSA(&chaveiro_); }

  // A directory named `nome` holding `texto` as its store, defined on the test's keyring.
  void Loja(const std::string &nome, const std::string &texto) {
    // Defining the directory also creates it, so that comes before the file is written. A failed
    // ASSERT here ends only this helper, not the test that called it.
    const std::string dir = raiz_->path() + "/" + nome;
    ASSERT_EQ(DefineArquivoChaveRSA(&chaveiro_, dir.c_str()), 0);
    ASSERT_TRUE(morvo_test::WriteFile(Arquivo(dir), texto));
  }

  static morvo_test::ScratchRoot *raiz_;
  static std::string *loja_;
  ChaveiroRSA chaveiro_;
};
morvo_test::ScratchRoot *ChavesRSA::raiz_ = nullptr;
std::string *ChavesRSA::loja_ = nullptr;

TEST_F(ChavesRSA, ParSemeadoLidoDeVoltaDecifraChaveTransporte) {
  ASSERT_NE(loja_->find("[Chaves]"), std::string::npos);
  for (const char *k : {"00=", "01=", "02=", "07=", "Publica=", "Privada="})
    EXPECT_NE(loja_->find(k), std::string::npos) << k;
  EXPECT_EQ(loja_->find("08="), std::string::npos);  // derived values are not stored

  Loja("lido", *loja_);
  // Only the public group is loaded at first, so the block below is made, and its decryption
  // refused, without a private half in memory.
  ASSERT_EQ(CarregaChavePublicaRSA(&chaveiro_), 0);
  EXPECT_EQ(TamanhoChaveRSA(&chaveiro_.chave), 128u);
  const Bytes conteudo = ConteudoTransporte();
  Bytes bloco = BlocoTransporte(&chaveiro_, conteudo);
  // The public half cannot decipher.
  Bytes copia = bloco;
  EXPECT_EQ(DecifraChaveTransporte(&chaveiro_.chave, copia.data()), CRIPTO_TLX_RSA_ENTRADA);

  ASSERT_EQ(CarregaChavePrivadaRSA(&chaveiro_), 0);
  // The result replaces the block in place: 24 key bytes and 16 MD5 bytes at its start, hence 40.
  ASSERT_EQ(DecifraChaveTransporte(&chaveiro_.chave, bloco.data()), 40);
  EXPECT_EQ(Bytes(bloco.begin(), bloco.begin() + 40), conteudo);

  // Written again from the loaded key, the store is the same file.
  ASSERT_EQ(GravaChavePrivadaRSA(&chaveiro_), 0);
  EXPECT_EQ(morvo_test::ReadFile(Arquivo(raiz_->path() + "/lido")), *loja_);
}

TEST_F(ChavesRSA, MesmaSementeMesmoArquivo) {
  const std::string dir = raiz_->path() + "/outra/vez";  // levels created as needed
  ASSERT_EQ(DefineArquivoChaveRSA(&chaveiro_, dir.c_str()), 0);
  ASSERT_EQ(GeraParChavesRSA(&chaveiro_, reinterpret_cast<const uint8_t *>(kSemente),
                             sizeof kSemente - 1),
            0);
  // The directory differs from that of the suite's store, so equality also shows that the path has
  // no influence on the contents.
  EXPECT_EQ(morvo_test::ReadFile(Arquivo(dir)), *loja_);

  const std::string dir2 = raiz_->path() + "/outra_semente\\";  // ends in a separator
  ASSERT_EQ(DefineArquivoChaveRSA(&chaveiro_, dir2.c_str()), 0);
  ASSERT_EQ(GeraParChavesRSA(&chaveiro_, reinterpret_cast<const uint8_t *>("x"), 1), 0);
  // The path is spelled out because dir2 ends in a backslash, which must be taken as a separator
  // and not as part of the directory name.
  const std::string outra = morvo_test::ReadFile(raiz_->path() + "/outra_semente/Chaves/ChaveRSA.ini");
  EXPECT_NE(outra.find("[Chaves]"), std::string::npos);
  EXPECT_NE(outra, *loja_);
}

// The store's text with the value of `chave` (a key line of the file) replaced.
std::string TrocaValor(const std::string &loja, const std::string &chave,
                       std::string (*troca)(const std::string &)) {
  std::smatch m;
  // The first group ties the key to the start of a line, so "00" cannot match inside a Base64
  // value. The second stops before CR or LF, so replacing it leaves the key and the line ending as
  // they were.
  const std::regex linha("(^|\\n)" + chave + "=([^\\r\\n]*)");
  EXPECT_TRUE(std::regex_search(loja, m, linha)) << chave;
  return loja.substr(0, m.position(2)) + troca(m.str(2)) + loja.substr(m.position(2) + m.length(2));
}
// The value keeps its length and stays within the Base64 alphabet, so it still decodes and only
// the check value can expose the change. It must not be empty, since substr(1) would throw.
std::string PrimeiroCaractereTrocado(const std::string &v) {
  return (v[0] == 'A' ? "B" : "A") + v.substr(1);
}
std::string Vazio(const std::string &) { return ""; }
// Well-formed Base64, but one byte short of an MD5.
std::string Md5De15Bytes(const std::string &) { return Base64(Bytes(15, 7)); }
// The right 16 bytes in length, but the digest of other data.
std::string Md5DeOutroTexto(const std::string &) { return Base64(Md5({1, 2, 3})); }
// Base64 text comes in groups of four characters, so dropping two leaves an incomplete last group.
std::string SemPreenchimento(const std::string &v) { return v.substr(0, v.size() - 2); }

struct CasoLoja {
  const char *nome;
  const char *chave;
  std::string (*troca)(const std::string &);
  int publica;  // CarregaChavePublicaRSA
  int privada;  // CarregaChavePrivadaRSA
};

// Damage to the public group (00, 01, Publica) refuses both loads, because loading the private key
// needs the public group too. Damage to the private group refuses only the private load: with 03
// changed the public load gives 0 and the private one -101.
const CasoLoja kCasos[] = {
    {"modulo_trocado", "00", PrimeiroCaractereTrocado, -101, -101},
    {"expoente_trocado", "01", PrimeiroCaractereTrocado, -101, -101},
    {"primo_trocado", "03", PrimeiroCaractereTrocado, 0, -101},
    {"qp_trocado", "07", PrimeiroCaractereTrocado, 0, -101},
    {"modulo_ausente", "00", Vazio, -101, -101},
    {"d_nao_base64", "02", SemPreenchimento, 0, -101},
    {"md5_publica_ausente", "Publica", Vazio, -101, -101},
    {"md5_privada_ausente", "Privada", Vazio, 0, -101},
    {"md5_publica_15_bytes", "Publica", Md5De15Bytes, -101, -101},
    {"md5_privada_outro", "Privada", Md5DeOutroTexto, 0, -101},
};

TEST_F(ChavesRSA, ValoresDeConferencia) {
  for (const CasoLoja &c : kCasos) {
    SCOPED_TRACE(c.nome);
    Loja(c.nome, TrocaValor(*loja_, c.chave, c.troca));
    // The public load runs first on the same keyring, so in the cases where it succeeds the
    // refused private load starts from a keyring that already holds a key.
    EXPECT_EQ(CarregaChavePublicaRSA(&chaveiro_), c.publica);
    EXPECT_EQ(CarregaChavePrivadaRSA(&chaveiro_), c.privada);
    // A refused load leaves no key behind.
    if (c.privada != 0) {
      EXPECT_NE(ConfereChavePrivadaRSA(&chaveiro_.chave), 0);
    }
  }
}

TEST_F(ChavesRSA, BlocoDeTransporteRecusado) {
  Loja("transporte", *loja_);
  ASSERT_EQ(CarregaChavePrivadaRSA(&chaveiro_), 0);
  Bytes md5_errado = ConteudoTransporte();
  // Byte 30 lies in the MD5, which covers bytes 24 to 39, so the key bytes are intact and only the
  // comparison fails.
  md5_errado[30] ^= 1;
  Bytes curto = ConteudoTransporte();
  // 39 bytes are still padded correctly, so this case gets past the padding and fails on its
  // content.
  curto.pop_back();
  for (const Bytes &conteudo : {md5_errado, curto}) {
    Bytes bloco = BlocoTransporte(&chaveiro_, conteudo);
    const Bytes antes = bloco;
    EXPECT_EQ(DecifraChaveTransporte(&chaveiro_.chave, bloco.data()), -104);
    // A refused block is left as it came, with no deciphered bytes in it.
    EXPECT_EQ(bloco, antes);
  }
  Bytes lixo(128, 0x55);
  // The padding error, not -104, comes back here: length and MD5 are looked at only once the
  // padding has been accepted.
  EXPECT_EQ(DecifraChaveTransporte(&chaveiro_.chave, lixo.data()), CRIPTO_TLX_RSA_PREENCHIMENTO);
}

TEST_F(ChavesRSA, DiretorioSobARaizDoProduto) {
  Loja("raiz", *loja_);
  // The key is loaded before the directory changes. Naming another store keeps the key in memory,
  // and that key is what GravaChavePublicaRSA writes below.
  ASSERT_EQ(CarregaChavePublicaRSA(&chaveiro_), 0);
  morvo_test::ScratchRoot produto;  // MORVO_DIR
  ASSERT_EQ(DefineArquivoChaveRSA(&chaveiro_, "/morvo/config/seguranca"), 0);
  ASSERT_EQ(GravaChavePublicaRSA(&chaveiro_), 0);
  // The leading /morvo has been replaced by the scratch product root.
  EXPECT_TRUE(morvo_test::Exists(Arquivo(produto / "config/seguranca")));
  EXPECT_EQ(CarregaChavePublicaRSA(&chaveiro_), 0);
  EXPECT_EQ(CarregaChavePrivadaRSA(&chaveiro_), -101);  // no private group written
}

TEST_F(ChavesRSA, DiretorioVazio) {
  EXPECT_EQ(DefineArquivoChaveRSA(&chaveiro_, ""), -106);
  EXPECT_EQ(DefineArquivoChaveRSA(&chaveiro_, nullptr), -106);
  // With no store named, loading and generating give the same -106 as the refused definition.
  EXPECT_EQ(CarregaChavePublicaRSA(&chaveiro_), -106);
  EXPECT_EQ(CarregaChavePrivadaRSA(&chaveiro_), -106);
  EXPECT_EQ(GeraParChavesRSA(&chaveiro_, reinterpret_cast<const uint8_t *>("x"), 1), -106);
  // A directory that cannot be made leaves the store unnamed.
  ASSERT_EQ(DefineArquivoChaveRSA(&chaveiro_, raiz_->path().c_str()), 0);
  // A plain file stands where a directory level is needed, so the level below it cannot be
  // created.
  ASSERT_TRUE(morvo_test::WriteFile(raiz_->path() + "/arquivo", "x"));
  EXPECT_EQ(DefineArquivoChaveRSA(&chaveiro_, (raiz_->path() + "/arquivo/sub").c_str()),
            QD_ENOTDIR);
  // The valid directory defined just before is gone too: a failed definition does not fall back to
  // the earlier one.
  EXPECT_EQ(CarregaChavePublicaRSA(&chaveiro_), -106);
}

// A store written by another tool, built here field by field: each group's components
// enciphered under the group's MD5 and written in Base64, the two MD5s in [Md5]. With the three
// cached values 08-10 (which must count in the check value but never be loaded) and without them.
TEST_F(ChavesRSA, LojaDeOutraFerramenta) {
  Loja("origem", *loja_);
  ASSERT_EQ(CarregaChavePrivadaRSA(&chaveiro_), 0);
  mbedtls_rsa_context *rsa = &chaveiro_.chave.rsa;
  // One public and one private operation fill the cached values.
  const Bytes bloco = BlocoTransporte(&chaveiro_, ConteudoTransporte());
  uint8_t saida[128];
  ASSERT_EQ(OperacaoPrivadaRSA(&chaveiro_.chave, bloco.data(), saida), 0);
  // The private operation fills RP and RQ, and the public one fills RN. Input and output may be
  // the same buffer.
  ASSERT_EQ(OperacaoPublicaRSA(&chaveiro_.chave, saida, saida), 0);
  // The order fixes the entry numbers: N and E become 00 and 01, D to QP become 02 to 07, and RN,
  // RP and RQ become 08 to 10.
  const std::vector<Bytes> publica = {Mpi(rsa->N), Mpi(rsa->E)};
  std::vector<Bytes> privada = {Mpi(rsa->D),  Mpi(rsa->P),  Mpi(rsa->Q), Mpi(rsa->DP),
                                Mpi(rsa->DQ), Mpi(rsa->QP), Mpi(rsa->RN), Mpi(rsa->RP),
                                Mpi(rsa->RQ)};
  // An empty value would mean the cache was not filled, and the round with 08-10 would then prove
  // nothing.
  ASSERT_FALSE(privada[6].empty());
  ASSERT_FALSE(privada[8].empty());

  // The MD5 is taken over the plain components joined in order, before any is enciphered, and then
  // serves as the 16-byte key for each of them. The lines go to linhas and the digest is returned
  // in Base64 for the [Md5] section.
  auto grupo = [](const std::vector<Bytes> &comps, int primeiro, std::string *linhas) {
    Bytes tudo;
    for (const Bytes &c : comps) tudo.insert(tudo.end(), c.begin(), c.end());
    const Bytes md5 = Md5(tudo);
    for (size_t i = 0; i < comps.size(); ++i) {
      // Enciphering works in place, so it is done on a copy; the plain components are needed again
      // in the second round.
      Bytes c = comps[i];
      EXPECT_EQ(Des3Buffer(CRIPTO_TLX_DES3_CIFRA, c.data(), c.size(), md5.data(), 16), 0);
      char nome[4];
      // Numbering runs on from primeiro: the private group starts at 2, so its ninth component is
      // written as 10.
      snprintf(nome, sizeof nome, "%02d", primeiro + static_cast<int>(i));
      *linhas += std::string(nome) + "=" + Base64(c) + "\r\n";
    }
    return Base64(md5);
  };
  for (int com_cache = 1; com_cache >= 0; --com_cache) {
    SCOPED_TRACE(com_cache ? "com 08-10" : "sem 08-10");
    std::vector<Bytes> priv = privada;
    // Keeps D to QP. The MD5 is then taken over six components instead of nine, so this round has
    // its own check value and its own cipher key.
    if (!com_cache) priv.resize(6);
    std::string linhas;
    const std::string md5_pub = grupo(publica, 0, &linhas);
    const std::string md5_priv = grupo(priv, 2, &linhas);
    Loja(com_cache ? "com_cache" : "sem_cache",
         "[Chaves]\r\n" + linhas + "[Md5]\r\nPublica=" + md5_pub + "\r\nPrivada=" + md5_priv +
             "\r\n");
    ASSERT_EQ(CarregaChavePrivadaRSA(&chaveiro_), 0);
    // Decryption overwrites its input, and both rounds need the same block. It was made for the
    // original key, so recovering 40 bytes shows that the rebuilt store holds that key.
    Bytes b = bloco;
    EXPECT_EQ(DecifraChaveTransporte(&chaveiro_.chave, b.data()), 40);
  }
}

TEST_F(ChavesRSA, ChavesSemSementeDiferem) {
  uint8_t n[2][128], e[4];
  for (int i = 0; i < 2; ++i) {
    const std::string dir = raiz_->path() + "/sem_semente" + std::to_string(i);
    ASSERT_EQ(DefineArquivoChaveRSA(&chaveiro_, dir.c_str()), 0);
    ASSERT_EQ(GeraParChavesRSA(&chaveiro_, nullptr, 0), 0);
    // The modulus is copied out at once because the next round generates into the same keyring.
    ASSERT_EQ(ExportaChavePublicaRSA(&chaveiro_.chave, n[i], sizeof n[i], e, sizeof e), 0);
    EXPECT_EQ(CarregaChavePrivadaRSA(&chaveiro_), 0);
  }
  EXPECT_NE(memcmp(n[0], n[1], sizeof n[0]), 0);
  EXPECT_NE(morvo_test::ReadFile(Arquivo(raiz_->path() + "/sem_semente0")),
            morvo_test::ReadFile(Arquivo(raiz_->path() + "/sem_semente1")));
}

TEST_F(ChavesRSA, OperacoesRSA) {
  Loja("operacoes", *loja_);
  ASSERT_EQ(CarregaChavePrivadaRSA(&chaveiro_), 0);
  EXPECT_EQ(ConfereChavePublicaRSA(&chaveiro_.chave), 0);
  EXPECT_EQ(ConfereChavePrivadaRSA(&chaveiro_.chave), 0);

  uint8_t digest[32], assinatura[128];
  mbedtls_sha256_ret(reinterpret_cast<const uint8_t *>("abc"), 3, digest, 0);
  ASSERT_EQ(AssinaPkcs1RSA(&chaveiro_.chave, MBEDTLS_MD_SHA256, digest, sizeof digest, assinatura),
            0);
  // The digest length must match the hash named: 20 bytes are refused for SHA-256, which has 32.
  EXPECT_EQ(AssinaPkcs1RSA(&chaveiro_.chave, MBEDTLS_MD_SHA256, digest, 20, assinatura),
            CRIPTO_TLX_RSA_ENTRADA);
  EXPECT_EQ(VerificaPkcs1RSA(&chaveiro_.chave, MBEDTLS_MD_SHA256, digest, sizeof digest,
                             assinatura, sizeof assinatura),
            0);
  // One flipped bit leaves the arguments well formed, so the failure must be the verification
  // error and not the input error.
  digest[0] ^= 1;
  EXPECT_EQ(VerificaPkcs1RSA(&chaveiro_.chave, MBEDTLS_MD_SHA256, digest, sizeof digest,
                             assinatura, sizeof assinatura),
            CRIPTO_TLX_RSA_VERIFICACAO);

  // The raw operations take a number below the modulus; the leading zero byte guarantees that
  // here.
  uint8_t m[128] = {0, 1, 2, 3}, c[128], volta[128];
  ASSERT_EQ(OperacaoPublicaRSA(&chaveiro_.chave, m, c), 0);
  ASSERT_EQ(OperacaoPrivadaRSA(&chaveiro_.chave, c, volta), 0);
  EXPECT_EQ(memcmp(m, volta, sizeof m), 0);

  uint8_t impressao[16], outra[16];
  ASSERT_EQ(ImpressaoChavePrivada(&chaveiro_.chave, impressao), 0);
  // The fingerprint is the MD5 of the private exponent without leading zeros.
  EXPECT_EQ(Bytes(impressao, impressao + 16), Md5(Mpi(chaveiro_.chave.rsa.D)));
  // Loading the public half drops the private one, so there is no exponent left to fingerprint.
  ASSERT_EQ(CarregaChavePublicaRSA(&chaveiro_), 0);
  EXPECT_EQ(ImpressaoChavePrivada(&chaveiro_.chave, outra), CRIPTO_TLX_RSA_ENTRADA);
  // One byte less than the 128-byte modulus: the export is refused, not cut short.
  uint8_t pequeno[127], e[4];
  EXPECT_EQ(ExportaChavePublicaRSA(&chaveiro_.chave, pequeno, sizeof pequeno, e, sizeof e),
            CRIPTO_TLX_RSA_ENTRADA);
}

}  // namespace

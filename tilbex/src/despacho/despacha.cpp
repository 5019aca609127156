// despacha: the request dispatcher.
#include "despacha.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "arquivos_sistema.h"
#include "associacao_ip.h"
#include "audit.h"
#include "capacidades_pdv.h"
#include "carga_empresa.h"
#include "compatibilidade_pdv.h"
#include "confirmacao_imediata.h"
#include "conexoes.h"
#include "configuracao.h"
#include "console.h"
#include "empresas_abertas.h"
#include "guarda_rede.h"
#include "imprimivel.h"
#include "link_modulo.h"
#include "mascara.h"
#include "memoria.h"
#include "mensagem_pdv.h"
#include "pedidos_em_curso.h"
#include "plat_path.h"
#include "protecao_pdv.h"
#include "resposta_pdv.h"
#include "respostas_simples.h"
#include "saida_pdv.h"
#include "servicos.h"
#include "servicos_rede.h"
#include "sistema.h"
#include "tab_pdvs.h"
#include "trilha.h"

namespace {

constexpr int kEventoRequisicao = 50;
constexpr int kEventoNaoIntegra = 78;
constexpr int kResultadoRecusa = 255;
constexpr uint16_t kVersaoMarcaFragmento = 0xFFFF;
constexpr int kTamConfirmacaoAntiga = 12;
constexpr const char *kTracePdv = "/morvo/log/_trace_.pdv";

std::atomic<int> g_falhas_memoria{0};

void *AlocaDespacho(size_t tamanho) {
  int n = g_falhas_memoria.load();
  while (n > 0) {
    if (g_falhas_memoria.compare_exchange_weak(n, n - 1)) return nullptr;
  }
  return AlocaMemoria(tamanho);
}

const char *Texto(const char *chave) { return TextoCatalogoConexoes(chave); }

HeaderPdv *Header(uint8_t *msg) { return reinterpret_cast<HeaderPdv *>(msg); }

// An 8-byte code as printable text (bytes outside 32..126 become '?').
struct Imprimivel {
  explicit Imprimivel(const char *codigo) {
    CopiaImprimivel(texto, codigo, 8);
    texto[8] = '\0';
  }
  char texto[9];
};

// "%d.%d.%d.%d-%04x" of an address in network order (first byte lowest) and the flags.
void TextoIpFlags(char *saida, size_t tamanho, uint32_t ip, uint32_t flags) {
  snprintf(saida, tamanho, "%u.%u.%u.%u-%04x", ip & 0xFFu, (ip >> 8) & 0xFFu, (ip >> 16) & 0xFFu,
           (ip >> 24) & 0xFFu, flags);
}

// The record reads nothing of the slot table and the audit mutex keeps the records in order,
// so it is written without the slot-table semaphore: the reply reader, which needs that
// semaphore, never waits behind the record's sync.
void AuditRequisicao(int evento, int32_t tamanho, const void *dados, const RecepcaoPdv &r,
                     uint32_t flags) {
  GravaAuditPdv(evento, tamanho, dados, r.socket, r.sequencia, static_cast<int32_t>(flags));
}

// A message that failed its protection check may still carry card data in the clear (an
// envelope without cipher, or one deciphered before its check failed). One garbled byte can
// split a card number into short runs, and no field offset of such a message can be trusted:
// its audit record keeps the length and the first 22 bytes as they came, and no digit after.
void AuditNaoIntegra(const RecepcaoPdv &r, uint32_t flags) {
  const int32_t n = r.tamanho;
  char *copia = static_cast<char *>(AlocaMemoria(static_cast<size_t>(n)));
  if (copia == nullptr) {
    ConsoleConexoes("Despacho sem memoria (%d bytes)\n", n);
    return;
  }
  memcpy(copia, r.mensagem, static_cast<size_t>(n));
  MascaraMensagemSemEstrutura(copia, n);
  AuditRequisicao(kEventoNaoIntegra, n, copia, r, flags);
  explicit_bzero(copia, static_cast<size_t>(n));
  LiberaMemoria(copia);
}

// "Close the connection": the registry's close, in either TCP mode.
void FechaConexao(const RecepcaoPdv &r) {
  if (r.socket > 0) EncerraConexaoPdv(r.socket, r.sequencia);
}

void AvisaInvalida(const uint8_t *msg, int32_t tamanho, uint32_t ip) {
  char aviso[96];
  MontaAvisoMensagemInvalida(aviso, msg, tamanho, ip);
  MsgOperadorSistema(aviso);
}

bool PdvReservado(int32_t numero) {
  return numero >= DESPACHO_PDV_RESERVADO_MIN && numero <= DESPACHO_PDV_RESERVADO_MAX &&
         numero != 911 && numero != 995;
}

// The value of field n as atoi reads it (blanks, a sign, digits); -1 when the data ends before
// the field.
long ValorCampo(const uint8_t *msg, int32_t tamanho, int n) {
  CampoPdv c;
  if (!ObtemCampoPdv(msg, tamanho, n, &c)) return -1;
  return ValorInteiroPdv(c.texto, c.tamanho);
}

// Base 36 ('0'-'9', 'A'-'Z' in either case) of the text up to its first other character.
uint32_t LeBase36(const char *texto, size_t tamanho) {
  uint32_t v = 0;
  for (size_t i = 0; i < tamanho; ++i) {
    char c = texto[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'Z') {
      d = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'z') {
      d = c - 'a' + 10;
    } else {
      break;
    }
    v = v * 36u + static_cast<uint32_t>(d);
  }
  return v;
}

// An 8-character code field from a NUL-terminated code (NUL-padded).
void CopiaCodigo(char *campo, const char *codigo) {
  size_t n = strnlen(codigo, 8);
  memset(campo, 0, 8);
  memcpy(campo, codigo, n);
}

bool TodosZero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Wipes the local copy of the merchant's card-data key block on every way out.
struct BlocoCartao {
  uint8_t dados[DESPACHO_TAM_DADOS_CARTAO] = {};
  ~BlocoCartao() { explicit_bzero(dados, sizeof dados); }
};

void ApendaTracePdv(const char *texto) {
  int fd = -1;
  if (PLAT_PathOpen(kTracePdv, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644, &fd) != 0) return;
  EscreveTudoArquivo(fd, texto, strlen(texto), nullptr);
  FechaArquivoAberto(fd);
}

// The services' "no handler" answer.
void SemTratador(uint8_t *msg, int32_t tamanho, RegPdv *pdv) {
  RespondeSubFuncaoInvalida(msg, tamanho, pdv);
}

// The dispatcher's state for one request.
struct Despacho {
  RecepcaoPdv r;
  uint8_t *msg;
  int32_t tamanho;
  int32_t capacidade;
  uint32_t flags = 0;
  uint32_t ip;
  char ip_flags[40] = {};
  RegPdv local = {};
  bool tabela_segura = false;  // the slot-table semaphore is held (Executa lets it go at its end)
  BlocoCartao cartao;
  uint8_t conf[EMPRESA_TAM_CONF] = {};

  HeaderPdv *h() const { return Header(msg); }
  int tipo() const { return h()->tipo_msg; }
  int codigo() const { return h()->Codigo_trn; }

  // A refusal with a display text; the slot-table semaphore is held by the caller.
  void Recusa(RegPdv *pdv, int resultado, const char *codigo_h, const char *texto) {
    RespondePdvTexto(msg, capacidade, pdv, resultado, codigo_h, texto);
  }
  void RecusaS1(RegPdv *pdv, const char *texto) { Recusa(pdv, kResultadoRecusa, "S1", texto); }
  // The same from inside the routing-table section: the routing semaphore goes first.
  void RecusaForaDaTabela(int resultado, const char *codigo_h, const char *texto) {
    LiberaSemaforoRoteamento();
    ObtemSemaforoTabPdvs();
    Recusa(&local, resultado, codigo_h, texto);
    LiberaSemaforoTabPdvs();
  }

  void Executa();
  bool PassoTcp();
  bool AbreEmpresa();
  void ServicoSobSlot(int (*servico)(uint8_t *, int32_t, int32_t, RegPdv *));
  bool ServicosProprios(RegPdv *slot);
  void Difusao(RegPdv *slot);
  void Encaminha(RegPdv *slot, int32_t rede);
  void Guarda(int32_t rede);
};

// The IP merchant and terminal of a TCP exchange, and the PDV number from the terminal. False
// when the request ends.
bool Despacho::PassoTcp() {
  char empresa_ip[TLX_TAM_CODIGO_IP] = {};
  char terminal_ip[TLX_TAM_CODIGO_IP] = {};
  memcpy(empresa_ip, r.empresa_ip, sizeof empresa_ip - 1);
  memcpy(terminal_ip, r.terminal_ip, sizeof terminal_ip - 1);
  HeaderPdv *hd = h();

  if (empresa_ip[0] == '&') {
    bool achou = false;
    if (hd->empresa[0] == '&') {
      uint32_t endereco = InverteDword(LeBase36(hd->empresa + 1, PDV_TAM_EMPRESA - 1));
      char empresa[8];
      if (ObtemEmpresaPorIp(empresa, endereco)) {
        memcpy(empresa_ip, empresa, 8);
        empresa_ip[8] = '\0';
        ip = endereco;
        achou = true;
      }
    }
    if (!achou) {
      MsgOperadorConexoes("%s %u.%u.%u.%u ", Texto("MsgIpSemEmpresa"), r.ip & 0xFFu,
                          (r.ip >> 8) & 0xFFu, (r.ip >> 16) & 0xFFu, (r.ip >> 24) & 0xFFu);
      FechaConexao(r);
      return false;
    }
  }

  char empresa_trocada[9] = {};
  char terminal_trocado[9] = {};
  if (empresa_ip[0] != '\0' && (ConversaoEmpresaObrigatoria() || hd->empresa[0] == '?')) {
    memcpy(empresa_trocada, hd->empresa, 8);
    CopiaCodigo(hd->empresa, empresa_ip);
  }
  if (terminal_ip[0] != '\0' && (ConversaoTerminalObrigatoria() || hd->terminal[0] == '?')) {
    memcpy(terminal_trocado, hd->terminal, 8);
    CopiaCodigo(hd->terminal, terminal_ip);
  }
  if (AssociacaoIp.salva_ip_empresa_terminal && codigo() == 1) {
    ObtemSemaforoTabPdvs();
    ServicosTilbex.GravaIpEmUso(msg, ip, empresa_trocada, terminal_trocado);
    LiberaSemaforoTabPdvs();
  }
  ServicosTilbex.GravaTodosIps(msg, ip);
  if (r.rede_reentrada <= 0) local.num_pdv = NumeroPdvTerminal(hd->terminal);
  return true;
}

// Opens the merchant (and its terminal entry) and copies what the slot needs, with the
// routing-table semaphore held on entry and on a true return.
// False when the request ended (the semaphore then released).
bool Despacho::AbreEmpresa() {
  bool sem_empresa_permitida =
      tipo() == 1 && ((codigo() == 242 && ValorCampo(msg, tamanho, 3) == 99) ||
                      ValorCampo(msg, tamanho, 1) == 901);
  int resultado = 0;
  TabEmpresaAberta *entrada = ProcuraOuAbreEmpresa(&resultado, local.empresa, "", 0);
  if (entrada == nullptr) {
    if (sem_empresa_permitida) return true;
    if (resultado == 1) {
      Imprimivel e(h()->empresa), t(h()->terminal);
      LiberaSemaforoRoteamento();
      ObtemSemaforoTabPdvs();
      Recusa(&local, kResultadoRecusa, "S5", Texto("MsgNaoExisteConfig"));
      MsgOperadorConexoes("%s Empresa %s/%s %s", ip_flags, e.texto, t.texto,
                          Texto("MsgEmpresaNaoConfigurada"));
      LiberaSemaforoTabPdvs();
    } else {
      // No entry could be made (no memory): the PDV still gets an answer.
      RecusaForaDaTabela(kResultadoRecusa, "S1", Texto("MsgSemMemoria"));
    }
    return false;
  }

  if (ConfiguracaoTilbex.permite_alterar_terminal &&
      AplicaOffsetTerminal(entrada, h()->terminal)) {
    int32_t numero = NumeroPdvTerminal(h()->terminal);
    if (PdvReservado(numero)) {
      LiberaSemaforoRoteamento();
      MsgOperadorSistema(Texto("MsgPDVReservado"));
      return false;
    }
    local.num_pdv = numero;
    memcpy(local.terminal, h()->terminal, REGPDV_TAM_CODIGO);
  }

  if (entrada->estado_carga != CARGA_EMPRESA_CARREGADA) {
    entrada = AguardaCargaEmpresa(entrada);
    if (entrada == nullptr) {
      RecusaForaDaTabela(kResultadoRecusa, "S1", Texto("MsgNaoExisteConfig"));
      return false;
    }
  }

  local.multi_bandeira = entrada->multi_bandeira;
  local.dupla_moeda = entrada->dupla_moeda[0] != '\0' ? 1 : 0;
  memcpy(local.hash_recarga, entrada->redes_recarga.hash, REGPDV_TAM_HASH_RECARGA);
  local.hash_recarga[REGPDV_TAM_HASH_RECARGA] = '\0';
  AplicaHashRecargaPdv(&local);
  memcpy(cartao.dados, entrada->dados_empresa, sizeof cartao.dados);
  if (tipo() == 1 && codigo() == 1) {
    memcpy(conf, entrada->conf, sizeof conf);
  }

  if (local.id_term[0] != '\0') {
    int independente = TerminalIndependente(entrada, local.id_term);
    if (independente < 0) {
      memset(local.id_term, 0, sizeof local.id_term);
      memset(local.id_term_copia, 0, sizeof local.id_term_copia);
    } else {
      memcpy(local.id_term_copia, local.id_term, sizeof local.id_term_copia);
      TabEmpresaAberta *terminal =
          ProcuraOuAbreEmpresa(&resultado, local.empresa, local.id_term, independente == 1);
      if (terminal != nullptr && terminal->estado_carga != CARGA_EMPRESA_CARREGADA)
        terminal = AguardaCargaEmpresa(terminal);
      if (terminal == nullptr) {
        RecusaForaDaTabela(kResultadoRecusa, "S1", Texto("MsgNaoExisteConfig"));
        return false;
      }
    }
  }
  return true;
}

// A service run under the slot-table semaphore on the local slot (before slot allocation).
void Despacho::ServicoSobSlot(int (*servico)(uint8_t *, int32_t, int32_t, RegPdv *)) {
  LiberaSemaforoRoteamento();
  ObtemSemaforoTabPdvs();
  if (!servico(msg, tamanho, capacidade, &local)) SemTratador(msg, tamanho, &local);
  LiberaSemaforoTabPdvs();
}

// True when one of the manager's own services ended the request.
bool Despacho::ServicosProprios(RegPdv *slot) {
  if (tipo() != 1) return false;
  int16_t versao = PdvVersaoComSinal(h());
  bool v3 = versao >= static_cast<int16_t>(PDV_VERSAO_3);
  ServicosTilbexReg &s = ServicosTilbex;
  switch (codigo()) {
    case 85:
      s.TrataExportacaoAdm(msg, tamanho);
      RespondePdvItens(0, msg, slot, 0);
      return true;
    case 21: {
      s.RegistraVersaoTerminal(msg, tamanho, slot);
      int tratado = v3 ? s.TrataConsultaCartaoV3(msg, tamanho, capacidade, slot)
                       : s.TrataConsultaCartao(msg, tamanho, capacidade, slot);
      if (!tratado) SemTratador(msg, tamanho, slot);
      return true;
    }
    case 14:
      RespondeSubFuncaoInvalida(msg, tamanho, slot);
      return true;
    case 0xF0:
      if (!v3) {
        long primeiro = ValorCampo(msg, tamanho, 1);
        if (primeiro == 10) {
          if (!s.TrataConsultaVisanet(msg, tamanho, capacidade, slot))
            SemTratador(msg, tamanho, slot);
          return true;
        }
        if (primeiro == 20) {
          int r = s.ConverteEstabelecimentoVisanet(msg, &tamanho, capacidade, slot);
          if (r < 0) SemTratador(msg, tamanho, slot);
          return r != 1;
        }
        return false;
      }
      if (ValorCampo(msg, tamanho, 3) == 37) {
        if (!s.TrataSenhaProprietaria(msg, tamanho, capacidade, slot))
          SemTratador(msg, tamanho, slot);
        return true;
      }
      if (ValorCampo(msg, tamanho, 3) == 39 && PdvTamDados(h()) > 30 &&
          ValorCampo(msg, tamanho, 1) == 125) {
        s.GuardaDadosPinPad(msg, tamanho);
        s.RegistraVersaoTerminal(msg, tamanho, slot);
      }
      return false;
    case 0xF1: {
      bool concessionarias = v3 ? ValorCampo(msg, tamanho, 1) == 0 &&
                                      ValorCampo(msg, tamanho, 3) == 17
                                : ValorCampo(msg, tamanho, 1) == 17;
      if (!concessionarias) return false;
      if (!s.TrataConsultaConcessionarias(msg, tamanho, capacidade, slot))
        SemTratador(msg, tamanho, slot);
      return true;
    }
    default:
      return false;
  }
}

// Network 402: every network whose link is up.
void Despacho::Difusao(RegPdv *slot) {
  int32_t cap_copia = tamanho + DESPACHO_TAM_DIFUSAO;
  uint8_t *copia = static_cast<uint8_t *>(AlocaDespacho(static_cast<size_t>(cap_copia)));
  uint8_t *reduzida = nullptr;
  if (copia != nullptr && tamanho > DESPACHO_TAM_DIFUSAO) {
    reduzida = static_cast<uint8_t *>(AlocaDespacho(static_cast<size_t>(tamanho)));
    if (reduzida == nullptr) {
      LiberaMemoria(copia);
      copia = nullptr;
    }
  }
  if (copia == nullptr) {
    RecusaS1(slot, Texto("MsgSemMemoria"));
    return;
  }
  uint8_t codigo_original = h()->Codigo_trn;
  if (codigo_original == 1 || codigo_original == 2)
    h()->Codigo_trn = static_cast<uint8_t>(codigo_original + 2);
  const uint8_t *origem = msg;
  int32_t tam_origem = tamanho;
  if (reduzida != nullptr) {
    tam_origem = CopiaMensagemLimitada(reduzida, msg, tamanho);
    origem = reduzida;
  }
  for (int32_t rede = 1; rede < TLX_NUM_REDES; ++rede) {
    if (!RedeLinkAtivo(rede)) continue;
    memcpy(copia, origem, static_cast<size_t>(tam_origem));
    envia_msg_morvo(rede, copia, tam_origem, cap_copia, nullptr, 0);
  }
  h()->Codigo_trn = codigo_original;
  LiberaMemoria(reduzida);
  LiberaMemoria(copia);
  if (codigo_original == 1) {
    if (!ServicosTilbex.RespondeAberturaTerminal(msg, tamanho, slot, conf))
      SemTratador(msg, tamanho, slot);
  } else if (codigo_original == 2) {
    RespondeFechamentoTerminal(msg, tamanho, slot);
  }
}

// A confirmation or non-confirmation that its module's queue did not take: the PDV gets no
// answer to it and cannot send it again, so it is kept for the module (guarda_rede.h). The
// slot-table semaphore goes first: the keeping waits for the disk.
void Despacho::Guarda(int32_t rede) {
  if (tabela_segura) {
    LiberaSemaforoTabPdvs();
    tabela_segura = false;
  }
  GuardaMensagemRede(rede, msg, tamanho);
}

// A module's network.
void Despacho::Encaminha(RegPdv *slot, int32_t rede) {
  ServicosTilbexReg &s = ServicosTilbex;
  if (s.LeHabilitaEnvioDPin() && tipo() == 1 && rede == 5) s.GuardaDadosPinPad(msg, tamanho);
  const bool guardavel = TipoGuardadoComRedeFora(tipo()) != 0;
  if (rede < 1 || rede >= TLX_NUM_REDES || !RedeLinkAtivo(rede)) {
    if (tipo() == 1) {
      RecusaS1(slot, Texto("MsgRedeInvalida"));
    } else if (guardavel && rede >= 1 && rede < TLX_NUM_REDES) {
      Guarda(rede);
    }
    return;
  }
  if (s.ExcedeuLimiteCompras(msg, tamanho, slot)) {
    RecusaS1(slot, Texto("MsgCartaoRepetido"));
    return;
  }
  int classe = codigo() & 0xF0;
  if (tipo() == 1 && (classe == 0x10 || classe == 0x20 || classe == 0x30))
    RetiraTrilha1(msg, &tamanho, rede);
  uint8_t header[PDV_TAM_HEADER];
  memcpy(header, msg, sizeof header);
  if (DeveConfirmarImediato(rede, msg, tamanho)) {
    if (envia_msg_morvo(rede, msg, tamanho, capacidade, slot, 0)) {
      EnviaConfirmacaoImediata(header, slot);
    } else if (guardavel && !EnvioFicouGuardado()) {
      Guarda(rede);
    }
  } else {
    // The write to the module's queue is made after the slot-table semaphore is let go: the
    // reply reader and every other request need the table, and the write (a system call that
    // wakes the module) held it longest. The refusal of a failed write goes to this request's
    // connection: through its slot while the slot is still the request's, else through the
    // request's own record, as the refusals made outside the table are. A request that
    // awaits an answer is marked in its slot first: should the link break before the answer,
    // the reopening answers it (pedidos_em_curso.h), and its own refusal below is then not
    // given again.
    const bool marcado = MarcaPedidoEmCurso(slot, rede, msg) != 0;
    tabela_segura = false;
    if (!EnviaMsgMorvoForaDaTabela(rede, msg, tamanho, capacidade, slot)) {
      // A confirmation whose write failed was kept at its first failed try.
      if (guardavel) {
        if (!EnvioFicouGuardado()) GuardaMensagemRede(rede, msg, tamanho);
        return;
      }
      ObtemSemaforoTabPdvs();
      tabela_segura = true;
      const bool ainda = slot->socket == local.socket &&
                         slot->sequencia_conexao == local.sequencia_conexao;
      if (!ainda)
        RecusaS1(&local, Texto("MsgRedeInvalida"));
      else if (!marcado || DesmarcaPedidoEmCurso(slot))
        RecusaS1(slot, Texto("MsgRedeInvalida"));
    }
  }
}

void Despacho::Executa() {
  // The protection; a re-entered request comes from a module and carries none.
  if (r.rede_reentrada <= 0) tamanho = DecodificaMsgPdv(msg, tamanho, &flags);
  if (tamanho <= 0) {
    MsgOperadorSistema("Recebeu mensagem nao integra");
    AuditNaoIntegra(r, flags);
    FechaConexao(r);
    return;
  }
  AuditRequisicao(kEventoRequisicao, tamanho, msg, r, flags);
  // A version word of 0x0400 and above, and FF FF, which a module's queue would read as the
  // start of a fragment.
  if (tamanho < 2 || VersaoPdvRecusada(h()) || PdvVersao(h()) == kVersaoMarcaFragmento) {
    AvisaInvalida(msg, tamanho, r.ip);
    return;
  }
  // Old header: it grows by 8 bytes in place, so it needs the room.
  uint16_t versao_recebida = 0;
  int antigo;
  if (tamanho + static_cast<int32_t>(PDV_TAM_HEADER - PDV_TAM_HEADER_ANTIGO) <= capacidade) {
    antigo = ConverteRequisicaoFormatoAntigo(msg, &tamanho, &versao_recebida);
  } else {
    // Try on a copy: only a request that would convert is refused.
    size_t cap_teste = static_cast<size_t>(tamanho) + PDV_TAM_HEADER;
    uint8_t *teste = static_cast<uint8_t *>(AlocaMemoria(cap_teste));
    if (teste == nullptr) {
      ConsoleConexoes("Despacho sem memoria (%zu bytes)\n", cap_teste);
      return;
    }
    memcpy(teste, msg, static_cast<size_t>(tamanho));
    int32_t tam_teste = tamanho;
    antigo = ConverteRequisicaoFormatoAntigo(teste, &tam_teste, &versao_recebida);
    LiberaMemoria(teste);
    if (antigo) {
      ConsoleConexoes("Requisicao de cabecalho antigo sem espaco no buffer (%d/%d)\n", tamanho,
                      capacidade);
      return;
    }
  }
  // A message without a whole header cannot be served.
  if (tamanho < static_cast<int32_t>(PDV_TAM_HEADER)) {
    AvisaInvalida(msg, tamanho, r.ip);
    return;
  }
  CorrigeTamanhoDados(msg, tamanho);

  ip = r.ip;
  local.num_pdv = r.numero_pdv;
  if (ConfiguracaoTilbex.modo_troca == TROCA_TCP && !PassoTcp()) return;
  if (PdvReservado(local.num_pdv)) {
    MsgOperadorSistema(Texto("MsgPDVReservado"));
    return;
  }
  // Card data must match the protection the request came with (the check may raise the flags,
  // so the IP text is made after it).
  const bool compativel = r.socket <= 0 || VerificaMensagemCompativel(msg, tamanho, &flags);
  TextoIpFlags(ip_flags, sizeof ip_flags, ip, flags);
  if (!compativel) {
    Imprimivel e(h()->empresa), t(h()->terminal);
    char texto[160];
    snprintf(texto, sizeof texto, "ALERTA: %s %s/%s Mensagem incompativel!!!", ip_flags,
             e.texto, t.texto);
    MsgOperadorSistema(texto);
    AuditRequisicao(kEventoRequisicao, static_cast<int32_t>(strlen(texto)), texto, r, flags);
    FechaConexao(r);
    return;
  }
  if (ConfiguracaoTilbex.correcao_bug_pos_redecard && codigo() == 0xF1 && tipo() >= 128 &&
      VerificaEmpresaTuvel(h()->empresa)) {
    memcpy(h()->empresa, "00000000", PDV_TAM_EMPRESA);
  }
  // The local slot; the slot of code 255 is merchant "00000000".
  memcpy(local.empresa, codigo() == 255 ? "00000000" : h()->empresa, REGPDV_TAM_CODIGO);
  memcpy(local.terminal, h()->terminal, REGPDV_TAM_CODIGO);
  local.socket = r.socket;
  local.origem = OrigemRecepcaoPdv(&r);
  local.sequencia_conexao = r.sequencia;
  local.formato_antigo = antigo;
  local.versao_recebida = versao_recebida;
  local.flags_protecao = flags;
  local.diretorio_primario = r.diretorio_primario;
  local.ip = ip;
  local.rede_reentrada = r.rede_reentrada;
  if (r.estado_porta != nullptr) {
    local.tipo_porta = r.estado_porta->tipo;
    memcpy(local.header_nac, r.estado_porta->cabecalho, sizeof local.header_nac);
  }
  local.RotaNfce.rede = TLX_REDE_NENHUMA;

  // The transaction-check plug-in.
  ObtemSemaforoRoteamento();
  char recusa[256] = {};
  if (!ServicosTilbex.ChamaVerificaTransacao(msg, tamanho, recusa, sizeof recusa)) {
    recusa[sizeof recusa - 1] = '\0';
    if (recusa[0] == '\0') snprintf(recusa, sizeof recusa, "Trn nao permitida");
    LiberaSemaforoRoteamento();
    ObtemSemaforoTabPdvs();
    Imprimivel e(h()->empresa), t(h()->terminal);
    MsgOperadorConexoes("%s-%s/%s/%s", ip_flags, e.texto, t.texto, recusa);
    recusa[RESPOSTA_MAX_TEXTO] = '\0';
    RecusaS1(&local, recusa);
    LiberaSemaforoTabPdvs();
    return;
  }
  if (tipo() == 1 && codigo() == 10) {
    ServicoSobSlot(ServicosTilbex.TrataConsultaLog);
    return;
  }
  // Table reload: 8-character merchant codes, one per field.
  if (tipo() == 1 && codigo() == 254) {
    size_t dados = TamanhoDadosPresentes(msg, tamanho);
    const uint8_t *area = msg + PDV_TAM_HEADER;
    size_t pos = 0;
    CampoPdv campo;
    while (dados - pos >= 9 && ProximoCampoPdv(area, dados, &pos, &campo)) {
      if (campo.tamanho != 8) continue;
      char codigo_empresa[9];
      memcpy(codigo_empresa, campo.texto, 8);
      codigo_empresa[8] = '\0';
      TabEmpresaAberta *e = ProcuraEmpresaAberta(codigo_empresa, "");
      if (e == nullptr || e->estado_carga != CARGA_EMPRESA_CARREGADA) continue;
      ServicosTilbex.AgendaRecargaTabelasEmv(0, e->tabelas_emv);
      LiberaSemaforoRoteamento();
      for (int32_t rede = 1; rede < TLX_NUM_REDES; ++rede) {
        if (RedeFoiIniciada(rede)) SolicitaCarga(rede, codigo_empresa, nullptr);
      }
      ObtemSemaforoRoteamento();
    }
    LiberaSemaforoRoteamento();
    return;
  }
  IdentificaCapacidadesPdv(msg, tamanho, &local);
  if (ConfiguracaoTilbex.simulador) {
    if (local.IdLoja[0] != '\0')
      MsgOperadorConexoes("%s/%s IdLoja= %s", local.empresa, local.terminal, local.IdLoja);
    if (local.IdAutomacao[0] != '\0')
      MsgOperadorConexoes("%s/%s IdAutomacao= %s", local.empresa, local.terminal,
                          local.IdAutomacao);
  }
  if (local.capacidades & CAPPDV_TESTE_TXRX) {
    ServicoSobSlot(ServicosTilbex.RespondeTesteTxRx);
    return;
  }
  if (!AbreEmpresa()) return;
  // From here on the slot-table semaphore is held, unless the request's write to its module
  // let it go.
  LiberaSemaforoRoteamento();
  ObtemSemaforoTabPdvs();
  tabela_segura = true;
  struct Libera {
    Despacho *d;
    ~Libera() {
      if (d->tabela_segura) LiberaSemaforoTabPdvs();
    }
  } libera{this};

  if (tipo() == 1 && codigo() == 0) {
    if (!ServicosTilbex.TrataSolicitacaoTabelasEmv(msg, tamanho, capacidade, &local))
      SemTratador(msg, tamanho, &local);
    return;
  }
  int32_t indice = AlocaSlotPdv(&local, ConfiguracaoTilbex.modo_troca == TROCA_TCP);
  if (indice < 0) {
    MsgOperadorSistema(Texto("MsgExcedeuPDVSimult"));
    return;
  }
  RegPdv *slot = &TabPdvs[indice];
  if (ServicosTilbex.DecifraDadosCartao(msg, &tamanho, cartao.dados)) {
    GravaAuditPdv(kEventoRequisicao, tamanho, msg, r.socket, r.sequencia,
                  static_cast<int32_t>(flags));
  }
  explicit_bzero(cartao.dados, sizeof cartao.dados);
  if (ServicosProprios(slot)) return;
  // A confirmation without data of an old-layout PDV carries the kept result fields.
  if (tipo() == 128 || tipo() == 129) {
    PdvDefineOffsetCartao(h(), 0);
    if (PdvTamDados(h()) == 0) {
      if (TodosZero(slot->area_h, 4)) return;
      int32_t novo = static_cast<int32_t>(PDV_TAM_HEADER) + kTamConfirmacaoAntiga;
      if (novo > capacidade) {
        ConsoleConexoes("Confirmacao sem espaco no buffer (%d/%d)\n", novo, capacidade);
        return;
      }
      uint8_t *d = msg + PDV_TAM_HEADER;
      memcpy(d, slot->area_h, 4);
      memcpy(d + 4, slot->area_h + 10, 6);
      memcpy(d + 10, slot->area_h + 16, 2);
      PdvDefineTamDados(h(), kTamConfirmacaoAntiga);
      tamanho = novo;
    }
  }
  if (!VerificaMorvoNdig(msg, tamanho)) {
    RecusaS1(slot, Texto("MsgTrancaoInvalida"));
    return;
  }
  // The network.
  int32_t rede;
  int recusado = 0;
  bool offset_invalido = false;
  int32_t dados = PdvTamDados(h());
  int32_t offset = PdvOffsetCartao(h());
  if (TemCampoCartao(h()) && dados > 0 && (offset < 0 || offset > dados - 8)) {
    rede = TLX_REDE_NENHUMA;
    offset_invalido = true;
  } else if (h()->terminal[0] == '\0') {
    rede = TLX_REDE_NENHUMA;
  } else {
    rede = SelecionaRede(slot, msg, &tamanho, &recusado);
    if ((rede == 55 || rede == 170) && codigo() == 0xF0)
      rede = ServicosTilbex.ConsultaRoteamentoExterno(rede, msg, &tamanho, capacidade);
  }
  if (rede == TLX_REDE_NENHUMA) {
    int classe = codigo() & 0xF0;
    const char *chave;
    if (h()->terminal[0] == '\0') {
      chave = "MsgMensagemInvalida";
    } else if (tipo() != 1) {
      chave = "MsgRedeInvalida";
    } else if (classe == 0x40) {
      chave = "MsgErroLeituraCartao";
    } else if (classe == 0x70) {
      chave = codigo() == 125 ? "MsgConsultaNaoConfigurada" : "MsgConsultaInvalida";
    } else if (classe == 0xF0) {
      chave = "MsgErroModuloInativo";
    } else {
      chave = recusado || offset_invalido ? "MsgCartaoInvalido" : "MsgCartaoNaoConfigurado";
    }
    RecusaS1(slot, Texto(chave));
  } else if (rede == REDE_TODAS) {
    Difusao(slot);
  } else if (rede == REDE_MONITOR_PINPAD) {
    int r_pinpad = ServicosTilbex.GuardaDadosPinPad(msg, tamanho);
    if (r_pinpad != 0) Recusa(slot, r_pinpad, "S1", Texto("MsgErroModuloMonitorPinpadInativo"));
  } else if (rede == REDE_ESTATISTICA) {
    if (!ServicosTilbex.TrataGravacaoEstatisticas(msg, tamanho, capacidade, slot))
      SemTratador(msg, tamanho, slot);
  } else {
    Encaminha(slot, rede);
  }
}

}  // namespace

extern "C" {

void LimpaSlotPdv(RegPdv *slot) {
  if (slot != nullptr) explicit_bzero(slot, sizeof *slot);
}

int32_t AlocaSlotPdv(const RegPdv *local, int modo_tcp) {
  if (local == nullptr) return -1;
  int32_t livre = -1;
  int32_t casado = -1;
  uint8_t area_h[REGPDV_TAM_AREA_H] = {};
  int32_t limite = pdvAt < TLX_MAX_PDVS ? pdvAt : TLX_MAX_PDVS;
  for (int32_t i = 0; i < limite; ++i) {
    RegPdv &s = TabPdvs[i];
    bool ocupado = s.socket >= 1 || s.rede_reentrada != 0;
    if (!ocupado) {
      if (livre < 0) livre = i;
      // A free slot may still be the PDV's (detached when its connection ended).
    }
    if (memcmp(s.terminal, local->terminal, REGPDV_TAM_CODIGO) != 0 ||
        memcmp(s.empresa, local->empresa, REGPDV_TAM_CODIGO) != 0 ||
        s.rede_reentrada != local->rede_reentrada)
      continue;
    if (modo_tcp && !ConfiguracaoTilbex.nao_libera_socket_pdv && s.socket > 0 &&
        (s.socket != local->socket || s.sequencia_conexao != local->sequencia_conexao)) {
      if (ConfiguracaoTilbex.simulador) {
        char linha[128];
        snprintf(linha, sizeof linha, "Fechou conexao Pdv %d, Pdv %.8s, novo Socket %d\n",
                 s.socket, s.terminal, local->socket);
        ApendaTracePdv(linha);
      }
      EncerraConexaoPdv(s.socket, s.sequencia_conexao);
    }
    // The results kept for the PDV's old-layout confirmations outlive the slot's reuse.
    memcpy(area_h, s.area_h, sizeof area_h);
    LimpaSlotPdv(&s);
    casado = i;
    break;
  }
  int32_t indice;
  if (livre >= 0) {
    indice = livre;
  } else if (casado >= 0) {
    indice = casado;
  } else {
    if (pdvAt >= TLX_MAX_PDVS) return -1;
    indice = pdvAt++;
  }
  RegPdv &slot = TabPdvs[indice];
  LimpaSlotPdv(&slot);
  slot = *local;
  if (casado >= 0) {
    memcpy(slot.area_h, area_h, sizeof slot.area_h);
    memcpy(slot.resultado_antigo_4, area_h, sizeof slot.resultado_antigo_4);
    memcpy(slot.resultado_antigo_6, area_h + 10, sizeof slot.resultado_antigo_6);
    memcpy(slot.resultado_antigo_2, area_h + 16, sizeof slot.resultado_antigo_2);
  }
  explicit_bzero(area_h, sizeof area_h);
  return indice;
}

void InjetaFalhaMemoriaDespacho(int quantidade) {
  g_falhas_memoria.store(quantidade > 0 ? quantidade : 0);
}

void DespachaMensagemPdv(RecepcaoPdv recepcao) {
  if (recepcao.mensagem == nullptr || recepcao.tamanho <= 0) {
    ConsoleConexoes("Despacho sem mensagem (socket %d)\n", recepcao.socket);
    return;
  }
  Despacho d;
  d.r = recepcao;
  d.msg = recepcao.mensagem;
  d.tamanho = recepcao.tamanho;
  d.capacidade = recepcao.capacidade > recepcao.tamanho ? recepcao.capacidade : recepcao.tamanho;
  d.ip = recepcao.ip;
  d.Executa();
}

}  // extern "C"

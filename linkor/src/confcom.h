/* confcom: the driver's configuration besides comunic.cnf: config/confcom.ini and its lookup
 * chain, and the TCP/IP driver's configuration record (route entries, host connections,
 * sub-networks, the manual X.25 gateway), which the drivers read.
 *
 * Lookup chain of a per-network key (ProcuraConfigRede), sections prefix + name + suffix for the
 * names: the IF code (only when positive), the IFS code of the protected communication
 * configuration (only when it has one), the network's section name; then, for the keys that
 * allow it, the section "geral". A text key counts as present when not empty, an integer key
 * when not -1. */
#ifndef LINKOR_CONFCOM_H
#define LINKOR_CONFCOM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONFCOM_ARQUIVO "/morvo/./config/confcom.ini"
#define LINKOR_MAX_CONEXOES 32
#define LINKOR_MAX_REDE 399
#define LINKOR_MAX_CANAIS 8 /* no longer a limit of the table load: kept for the drivers */

/* Mode flags of the TCP/IP driver. */
#ifndef MODO_ROTEADOR_RT /* the same flags as in the other driver header */
#define MODO_ROTEADOR_RT 1
#define MODO_TCPIP_DIRETO 2
#define MODO_ROTEADOR_RBP 4
#define MODO_ROTEADOR_ALG 8
#endif

/* A network's route entry: bytes 2-63 of its type-1 record, decoded. */
typedef struct ROTA_REDE {
  int rede;
  int canal;
  int ebcdic;
  char endGtw[16];
  int sckGtw;
  char endGtwAlt[16];
  int sckGtwAlt;
  int tipoCampTam;
  int tamCampTam;
  uint8_t bruto[62];
} ROTA_REDE;

typedef struct CONFIG_CONEXAO {
  ROTA_REDE rota;
  int codigoRedeGateway;
  int tls;
  int tempoInatividade; /* seconds, -1 none */
  int atvConDesc;
  int subRede; /* sub-network number, 0 none */
  int convGtw;
  int gwpPrtl;
  char ladoEmUso;
  int tentativas;
  char hostNamePrimario[257];
  int portaPrimario;
  char hostNameSecundario[257];
  int portaSecundario;
  char arquivoCert[261];
} CONFIG_CONEXAO;

typedef struct CONFIG_TCPIP {
  int rede;
  int codigoIF;
  char codigoLoja[5];
  int flagLoja;
  int tecBan;
  int modoPrimario;
  int modoSecundario;
  int tlsCanal;
  int rotaRede; /* type-1 records of the network */
  int naoCompartilhaVisanet, naoCompartilhaCtf, naoCompartilhaAcsp;
  int presente2, presente123, presente205, presente9, presente142;
  int habilitaTemporizacao;
  int numeroTimeoutsFechaConexao;
  int reconectaAposQueda;
  int criptografiaGlobal;
  int gwpPrtlGlobal;
  int keepalive;
  int habilitaTcpIpDireto;
  int incluiTpduPadrao;
  int existeCabecalhoTcpIp;
  int formatoLH;
  int incluiTamanhoNoTamanhoTotal;
  int habilitaSubRede;
  int habilitaInclusaoHeaderTcpIp;
  int ativaEftSec;
  int modoSubRede;
  int gatewayAlternativo;
  int manualX25;
  int portaManual;
  int linkManual;
  char enderecoX25[17];
  char userData[17];
  int resetPlaca;
  char comandoReset[81];
  int conexoes;
  int transmissao;
  int recepcao;
  int mantemMesmaPorta;
  CONFIG_CONEXAO conexao[LINKOR_MAX_CONEXOES];
} CONFIG_TCPIP;

extern CONFIG_TCPIP ConfigTcpIp;

/* ---- Lookup chain ------------------------------------------------------------------------ */

/* Sets the chain's context (the IFS code is read here from the protected configuration). A null
 * or empty network name names no section. */
void IniciaConfigRede(int codigoIF, int rede, const char *arquivo, const char *nomeRede);
int LeIntConfigRede(const char *chave, int padrao, int comGeral);
void LeTextoConfigRede(const char *chave, const char *padrao, char *buffer, uint32_t tamanho,
                       int comGeral);
int LeIntConfigRedeSufixo(const char *sufixo, const char *chave, int padrao, int comGeral);
void LeTextoConfigRedeSufixo(const char *sufixo, const char *chave, const char *padrao,
                             char *buffer, uint32_t tamanho, int comGeral);
/* Through the approximate getters with a sub-key ("Primario"). */
int LeIntConfigRedeAprox(const char *modo, const char *chave, int padrao, int comGeral);
void LeTextoConfigRedeAprox(const char *modo, const char *chave, const char *padrao, char *buffer,
                            uint32_t tamanho, int comGeral);
/* Prefixed section names (the X.25 drivers). */
int LeIntConfigRedePrefixo(const char *prefixo, const char *chave, int padrao, int comGeral);
void LeTextoConfigRedePrefixo(const char *prefixo, const char *chave, const char *padrao,
                              char *buffer, uint32_t tamanho, int comGeral);

/* ---- TCP/IP driver configuration --------------------------------------------------------- */

/* How many frames the driver holds for its host before it names the full hold to the operator
 * (retidos.h; past it every frame is held all the same): [Geral] "LimiteRetidas"; `padrao` when
 * the key is absent or below 1. */
uint32_t LimiteRetidasConfig(uint32_t padrao);

/* Default gateway network code of a network (tecBan: a set TecBan record). */
int CodigoRedeGatewayPadrao(int rede, int tecBan);
/* Table load for network n: 0, 3 table refused, 5 no route. Sets the lookup context. */
int CarregaTabelaRedesTcpIp(int rede);
/* Network 3's primary-side settings. */
void LeConfigPrimario(void);
/* Per-network keys: 0, or 8 for bad manual gateway or EftSec settings. */
int LeConfigRede(int rede);
/* Sub-networks (HabilitaSubRede); the number found. */
int LeSubRedes(int rede);
/* Parses a "SubRede_%02d" value into the route entry: 1 when it gives a sub-network. */
int InterpretaSubRede(const char *texto, ROTA_REDE *rota);
/* The whole load of the TCP/IP driver: 0, or the exit code (3, 5, 8). */
int IniciaConfiguracaoTcpIp(void);
/* Writes the code's operator text unless it was the last one written; with manter 0 ends the
 * process with that exit code. */
void FinalizaComErroTcpIp(int codigo, int manter);
/* Loads the configuration and ends the process on an error; 1 ready. */
int ConfiguraTcpIp(void);

#ifdef __cplusplus
}
#endif

#endif

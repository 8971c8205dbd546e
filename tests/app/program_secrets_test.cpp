// No secret in a message, through the real quorvanta executable: every key and
// keyword that can hold a secret (an FTP target's password, the modem string
// that may hold a SIM PIN, the stored database and SSH passwords, the meters'
// access passwords) is given a value of its own, each message that can quote
// it is made to appear (the key given twice, out of range, of a bad form, with
// a control character, after a blank not quoted), and no byte the program
// writes (stderr, the log, the status file, any other file) holds it, nor a
// raw control character.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "app/core/password_codec.h"
#include "platform/text.h"
#include "program_harness.h"
#include "support/test_env.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The secrets, upper-cased as the log writes them.
const std::string kSecrets[] = {"FTPSECRET9", "97531", "DBSECRET5", "SSHSECRET3", "8642097"};

struct SecretRun {
    const char* name;
    std::string ini;  // written as c.ini, given with -INI when not empty
    std::vector<std::string> args;
    // Found in stderr, the log and the status file together: the message was made.
    std::string says;
};

const std::string kMain = "[MAIN]\r\nCONTADORES=101,1,7,\r\n";
const std::vector<std::string> kRead = {"-METERS",    "101-1-7", "-FROM",
                                        "2026/06/10", "-TO",     "2026/06/10"};

std::vector<std::string> withRead(std::vector<std::string> args) {
    args.insert(args.end(), kRead.begin(), kRead.end());
    return args;
}

// clang-format off
const SecretRun kRuns[] = {
    {"FtpTargetTwiceInBothForms", kMain + "Tipo_Salida=1\r\nRUTA=user:FtpSecret9@127.0.0.1:21/a/\r\n"
     "RUTA=ftp://user:FtpSecret9@127.0.0.1:21/b/\r\n", {},
     "CLAVE RUTA REPETIDA EN \\[MAIN\\]: \"user:[*]{4}@127.0.0.1:21/a/\" Y \"ftp://user:[*]{4}@127.0.0.1:21/b/\""},
    {"ModemStringTwice", kMain + "MODEM_INIT=AT+CPIN=97531\r\nMODEM_INIT=AT+CPIN=97531;+CSQ\r\n", {},
     "CLAVE MODEM_INIT REPETIDA EN \\[MAIN\\]: \"[*]{4}\" Y \"[*]{4}\""},
    {"DatabasePasswordTwice", kMain + "PASSW=" + EncodePWDEx("DbSecret5") + "\r\npassw=DbSecret5\r\n", {},
     "CLAVE PASSW REPETIDA"},
    {"TunnelPasswordTwice", kMain + "SSH_PASS=" + EncodePWDEx("SshSecret3") + "\r\nSSH_PASS=SshSecret3\r\n", {},
     "CLAVE SSH_PASS REPETIDA"},
    {"MeterListTwice", "[MAIN]\r\nCONTADORES=101,1,8642097,\r\nCONTADORES=102,2,8642097,X\r\n", {},
     "CLAVE CONTADORES REPETIDA"},
    {"MeterPasswordOutOfRange", "[MAIN]\r\nCONTADORES=101,70000,8642097,\r\n", {}, "ENTRADA \"101,70000,[*]{4},\""},
    // A target left in RUTA when the output became a folder.
    {"FtpTargetLeftAsTheFolder", kMain + "Tipo_Salida=0\r\nRUTA=user:FtpSecret9@nohost/x/\r\n",
     {"-IP", "127.0.0.1"}, "ERROR EN LA CARPETA DE SALIDA \"user:[*]{4}@nohost/x/\""},
    {"FtpTargetBadPortWithAControlCharacter", kMain + "Tipo_Salida=1\r\nRUTA=user:FtpSecret9@h\x01:99999/\r\n",
     {"-IP", "127.0.0.1"}, "DESTINO FTP NO VALIDO \\(user:[*]{4}@h\\\\x01:99999/\\): LLEVA UN CARACTER DE CONTROL"},
    {"FtpTargetEscapedLineBreak", kMain + "Tipo_Salida=1\r\nRUTA=ftp://user:FtpSecret9@127.0.0.1/a%0D%0ADELE%20b/\r\n",
     {"-IP", "127.0.0.1"}, "DESTINO FTP NO VALIDO \\(ftp://user:[*]{4}@127.0.0.1/a%0D%0ADELE%20b/\\): UN ESCAPE % DA UN CARACTER DE CONTROL"},
    {"HostWithAControlCharacter", kMain + "CONEXION=2\r\nHOST=127.0.0.1\x01\r\n", {},
     "ERROR EN EL HOST: \"127.0.0.1\\\\x01\" LLEVA UN CARACTER DE CONTROL"},
    {"DbHostWithAControlCharacter", kMain + "HOST_NAME=db\x01\r\n", {"-IP", "127.0.0.1", "-DB", "."},
     "ERROR EN LA BASE DE DATOS: HOST_NAME: \"db\\\\x01\" LLEVA UN CARACTER DE CONTROL"},
    {"FtpKeywordBadPort", "", withRead({"-IP", "127.0.0.1", "-FTP", "ftp://user:FtpSecret9@127.0.0.1:0/"}), "DESTINO FTP NO VALIDO"},
    {"FtpKeywordPasswordWithABlank", "", withRead({"-FTP", "user:Pass", "FtpSecret9@127.0.0.1/"}),
     "ARGUMENTO SIN PALABRA CLAVE: \"[*]{4}\""},
    {"ModemKeywordStringWithABlank", "", withRead({"-ANALOG", "555", "-MODEM_INIT", "AT", "+CPIN=97531"}),
     "ARGUMENTO SIN PALABRA CLAVE: \"[*]{4}\""},
    {"MeterKeywordOutOfRange", "", withRead({"-IP", "127.0.0.1", "-METERS", "101-70000-8642097"}),
     "CONTADOR NO VALIDO EN -METERS: \"101-70000-[*]{4}\""},
    {"IpKeywordWithAControlCharacter", "", withRead({"-IP", "127.0.0.1\x02"}),
     "HOST NO VALIDO EN -IP: \"127.0.0.1\\\\x02\" LLEVA UN CARACTER DE CONTROL"},
    {"IpKeywordWithATab", "", withRead({"-IP", "127.0.0.1\t"}),
     "HOST NO VALIDO EN -IP: \"127.0.0.1\\\\x09\" LLEVA UN CARACTER DE CONTROL"},
    // A raw control character in the login or the host: refused before any connection.
    {"FtpKeywordUserWithAControlCharacter", "", withRead({"-IP", "127.0.0.1", "-FTP", "ftp\x01user:FtpSecret9@127.0.0.1/"}),
     "DESTINO FTP NO VALIDO \\(ftp\\\\x01user:[*]{4}@127.0.0.1/\\): LLEVA UN CARACTER DE CONTROL"},
    {"FtpKeywordHostWithAControlCharacter", "", withRead({"-IP", "127.0.0.1", "-FTP", "ftpuser:FtpSecret9@127.0.0.1\x01/"}),
     "DESTINO FTP NO VALIDO \\(ftpuser:[*]{4}@127.0.0.1\\\\x01/\\): LLEVA UN CARACTER DE CONTROL"},
    {"FtpKeywordFolderWithALineBreak", "", withRead({"-IP", "127.0.0.1", "-FTP", "user:FtpSecret9@127.0.0.1/a\r\nDELE b/"}),
     "DESTINO FTP NO VALIDO \\(user:[*]{4}@127.0.0.1/a\\\\x0D\\\\x0ADELE b/\\): LLEVA UN CARACTER DE CONTROL"},
    {"UploadOfAMissingFileWithAControlCharacter", "", {"-DBUPLOAD", "no\x01" "file.csv"},
     "NO EXISTE EL FICHERO [^ ]*no\\\\x01file.csv - IMPOSIBLE SUBIR DATOS A LA BASE"},
    // On a GSM link the string is not sent: no line shows it, whichever comes first.
    {"GsmModemString", "", withRead({"-MODEM", "555", "-MODEM_INIT", "AT+CPIN=97531"}),
     "CADENA DE INICIALIZACION DE MODEM ANALOGICO :[*]{4}"},
    {"GsmModemStringGivenFirst", "", withRead({"-MODEM_INIT", "AT+CPIN=97531", "-MODEM", "555"}),
     "CADENA DE INICIALIZACION DE MODEM ANALOGICO :[*]{4}"},
    // The analog modem is sent its string: its line shows it.
    {"AnalogModemString", "", withRead({"-MODEM_INIT", "AT&F X3", "-ANALOG", "555"}),
     "CADENA DE INICIALIZACION DE MODEM ANALOGICO :AT&F X3"},
};
// clang-format on

// Everything the run wrote into its folder: stderr, the log, the status file,
// CSV files; not the configuration file it was given.
std::string writtenBytes(const std::string& dir) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "c.ini" &&
            e.path().filename() != "quorvanta")
            all += test::ReadFile(e.path().string()) + "\n";
    return all;
}

TEST(ProgramSecrets, NoByteWrittenShowsASecretOrARawControlCharacter) {
    const std::string root = test::makeTempDir("program_secrets");
    std::vector<std::unique_ptr<test::Program>> programs;
    for (const SecretRun& r : kRuns) {
        const std::string dir = root + "/" + r.name;
        fs::create_directory(dir);
        std::vector<std::string> args = r.args;
        if (!r.ini.empty()) {
            std::ofstream(dir + "/c.ini", std::ios::binary) << r.ini;
            args.insert(args.begin(), {"-INI", "c.ini"});
        }
        // A serial port that is not there: a modem run ends before it dials.
        programs.push_back(std::make_unique<test::Program>(
            test::ProgramCopy(dir), dir, args,
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + dir,
                                     "QUORVANTA_COM_ALIASES=COM1=/nonexistent/tty"},
            dir + "/output.txt"));
    }
    for (std::size_t n = 0; n < std::size(kRuns); ++n) {
        const SecretRun& r = kRuns[n];
        SCOPED_TRACE(r.name);
        EXPECT_NE(programs[n]->Wait(seconds(240)), std::nullopt);
        const std::string dir = root + "/" + r.name;
        const std::string written = writtenBytes(dir);
        const std::string said = test::ReadFile(dir + "/output.txt") +
                                 test::ReadFile(dir + "/quorvanta.LOG") +
                                 test::ReadFile(dir + "/quorvanta_STATUSLOG.CSV");
        EXPECT_TRUE(std::regex_search(said, std::regex(r.says, std::regex::icase)))
            << r.says << " in:\n"
            << said;
        for (const std::string& secret : kSecrets)
            EXPECT_EQ(UpperAscii(written).find(secret), std::string::npos) << secret << " in:\n"
                                                                           << written;
        EXPECT_EQ(UpperAscii(written).find(UpperAscii(EncodePWDEx("DbSecret5"))),
                  std::string::npos);
        const auto raw = std::find_if(written.begin(), written.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n';
        });
        EXPECT_EQ(raw, written.end()) << "raw control character in:\n" << written;
    }
    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
}  // namespace qv

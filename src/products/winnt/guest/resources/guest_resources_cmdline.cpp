// The command line's help text and the messages of links the program cannot follow.

#include <iterator>

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResString;

constexpr ResString kEnglish[] = {
    {20014,
     u"Pelgar Remote Desktop Guest command line:\r\n"
     u"    /A:[address] \t\t- Host name or IP address\r\n"
     u"    /C:[Communication profile] - Communication profile name\r\n"
     u"    /P:[Phonebook file]\t- File name (*.rzp)\r\n"
     u"    /SR\t\t\t- Start Remote Desktop session\r\n"
     u"    /SF\t\t\t- Start file transfer session\r\n"
     u"    /SC\t\t\t- Start chat session\r\n"
     u"    /SM\t\t\t- Start remote management session\r\n"
     u"    /ED\t\t\t- Edit connection properties\r\n"
     u"    /?\t\t\t- Display help\r\n"
     u"or:\r\n"
     u"    zovodudozud://quickconnect/[domain_name]/[host_name]/[session_type]\r\n"
     u"or:\r\n"
     u"    zovodudozud://invitation/[invitation_link]\r\n"
     u"\r\n"
     u"Examples:\r\n"
     u"    PgrGuest /A:192.168.1.10\r\n"
     u"    PgrGuest /A:192.168.1.10 \"/C:TCP/IP (TCP)\" /SR\r\n"
     u"    PgrGuest /A:SERVER_1 /C:Nimbara /SM\r\n"
     u"    PgrGuest zovodudozud://quickconnect/MyDomain/SERVER_1/SR\r\n"},
    {20015,
     u"Command line error for syntax:\r\n"
     u"zovodudozud://[type]/[domain_name]/[host_name]/[session_type]\r\n\r\n"
     u"The Guest is not configured for the domain name: %s.\r\n\r\n"
     u"Run for example the configuration wizard to configure it."},
};

constexpr ResString kGerman[] = {
    {20014,
     u"Befehlszeile des Pelgar Remote Desktop Guest:\r\n"
     u"    /A:[Adresse] \t\t- Host-Name oder IP-Adresse\r\n"
     u"    /C:[Kommunikationsprofil] - Name des Kommunikationsprofils\r\n"
     u"    /P:[Telefonbuchdatei]\t- Dateiname (*.rzp)\r\n"
     u"    /SR\t\t\t- Remote-Desktop-Sitzung starten\r\n"
     u"    /SF\t\t\t- Datei\u00fcbertragungssitzung starten\r\n"
     u"    /SC\t\t\t- Chat-Sitzung starten\r\n"
     u"    /SM\t\t\t- Fernverwaltungssitzung starten\r\n"
     u"    /ED\t\t\t- Verbindungseigenschaften bearbeiten\r\n"
     u"    /?\t\t\t- Hilfe anzeigen\r\n"
     u"oder:\r\n"
     u"    zovodudozud://quickconnect/[Dom\u00e4nenname]/[Host-Name]/[Sitzungstyp]\r\n"
     u"oder:\r\n"
     u"    zovodudozud://invitation/[Einladungslink]\r\n"
     u"\r\n"
     u"Beispiele:\r\n"
     u"    PgrGuest /A:192.168.1.10\r\n"
     u"    PgrGuest /A:192.168.1.10 \"/C:TCP/IP (TCP)\" /SR\r\n"
     u"    PgrGuest /A:SERVER_1 /C:Nimbara /SM\r\n"
     u"    PgrGuest zovodudozud://quickconnect/MyDomain/SERVER_1/SR\r\n"},
    {20015,
     u"Befehlszeilenfehler f\u00fcr die Syntax:\r\n"
     u"zovodudozud://[Typ]/[Dom\u00e4nenname]/[Host-Name]/[Sitzungstyp]\r\n\r\n"
     u"Der Guest ist f\u00fcr den Dom\u00e4nennamen nicht konfiguriert: %s.\r\n\r\n"
     u"F\u00fchren Sie zum Beispiel den Konfigurationsassistenten aus, um ihn zu konfigurieren."},
    {20372, u"Information"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> CmdlineTables() { return kTables; }

}  // namespace guest_res

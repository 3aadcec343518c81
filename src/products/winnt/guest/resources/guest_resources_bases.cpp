// The texts of the dialog bases: the configuration pages' update question and the hosted
// service's error messages. "%s" in a service message is the host name; "\n" breaks the
// line in the task dialog and the message box alike.

#include <iterator>

#include "products/winnt/guest/resources/guest_resources.h"

namespace guest_res {

namespace {

using pgr::ui::ResString;

constexpr ResString kEnglish[] = {
    {20095, u"The configuration data was changed by other user. Would you like to update the dialog?"},
    {20325, u"Could not log into Nimbara. Please verify that the account is correct."},
    {20326, u"Do you want to continue without configuring Nimbara?"},
    {20383, u"Update request"},
    {23015, u"Host disabled and cannot join the domain. Contact your Nimbara administrator for "
            u"enabling this host."},
    {23016, u"The Logon Account name already exists within the Domain."},
    {23017, u"A Required argument was not supplied to the Nimbara."},
    {23019, u"Access denied. Verify that the logon credentials to Nimbara are valid."},
    {23020, u"Unspecified Error."},
    {23021, u"A parameter with an invalid value was supplied. If the problem doesn't disappear "
            u"in a few minutes, please restart the Host."},
    {23022, u"No Logon session found - please log on to Nimbara again."},
    {23023, u"There was an error accessing the Nimbara Database - Please contact Pelgar support."},
    {23024, u"A fatal error has occurred in the Nimbara Service - Please contact Pelgar support."},
    {23025, u"The User Account specified could not be found."},
    {23026, u"The Ticket mail could not be sent: SMTP Error."},
    {23027, u"The Ticket mail could not be sent - The Recipient address is not valid."},
    {23028, u"The maximum number of user accounts is reached."},
    {23029, u"There was an error accessing the Nimbara Database - Please contact Pelgar support."},
    {23030, u"The Logon Account name already exists within the domain."},
    {23031, u"No ticket is issued."},
    {23032, u"Could not connect to: %s \nThe Nimbara user account must be two factor "
            u"authenticated to access this Host."},
    {23033, u"The Nimbara user is locked."},
    {23034, u"The Nimbara user is disabled."},
    {23036, u"Could not start Quiven connection. The domain doesn't allow Quiven connections."},
    {23037, u"Nimbara Access Control is disabled for your domain.\nPlease contact your domain "
            u"administrator to enable\nNimbara Access Control or change the Guest authentication "
            u"method."},
    {23039, u"Could not connect to: %s \nThe Guest failed to establish a secured connection to "
            u"Nimbara. Please make sure your Guest uses and is able to use the HTTPS protocol."},
    {23040, u"Could not connect to: %s \nThe Nimbara user account is not authorized to access "
            u"this Host."},
    {23042, u"The Guest app you are using must be update. Please update the Guest app from the "
            u"source you originally got it from, e.g. the 'Manage Devices > Deployment' page in "
            u"Nimbara."},
    {23043, u"Your Nimbara password has expired and must be updated before you can continue."},
    {23044, u"Your Nimbara administrator requires you to set a new password before you can "
            u"continue."},
    {23045, u"Your Nimbara account requires two-factor authentication (2FA). You must configure "
            u"two-factor authentication in Nimbara before you can continue."},
    {23050, u"Could not connect to Nimbara.\r\nVerify that the Nimbara URL is correct."},
    {23051, u"Could not connect to Nimbara. Verify that the Nimbara URL is correct."},
    {23052, u"Could not connect to Nimbara. Verify that the network is still accessible."},
    {23053, u"Could not connect to Nimbara. Verify that the Nimbara URL is correct."},
    {23054, u"Could not connect to Nimbara. Verify that the network is still accessible."},
    {23055, u"Http error: HTTP_ERROR_TEMPORARY_REDIRECT"},
    {23056, u"Could not connect to Nimbara. Verify that the Nimbara URL is correct."},
    {23057, u"Authorization error. Verify that the Nimbara credentials are correct\n(Http error: "
            u"HTTP_ERROR_UNAUTHORIZED)"},
    {23058, u"Http error: HTTP_ERROR_PAYMENT_REQUIRED"},
    {23059, u"Authorization error. Verify that the Nimbara credentials are correct\n(Http error: "
            u"HTTP_ERROR_FORBIDDEN)"},
    {23060, u"Could not connect to Nimbara. Verify that the Nimbara URL is correct."},
    {23061, u"Http error: HTTP_ERROR_METHOD_NOT_ALLOWED"},
    {23062, u"Could not connect to Nimbara.\nVerify that the network is still accessible."},
    {23063, u"Could not connect to Nimbara.\nVerify that the network is still accessible and not "
            u"blocked by firewalls.\nThe firewall should allow outbound connections on port 80, 443 "
            u"and 1970 (depending on configuration)"},
    {23064, u"Could not connect to Nimbara.\nVerify that the Nimbara URL is correct."},
    {23065, u"Could not connect to Nimbara.\nVerify that the Nimbara URL is correct."},
    {23066, u"Could not connect to Nimbara.\nVerify that the network is still accessible."},
    {23067, u"Could not connect to Nimbara.\nVerify that the Nimbara URL is correct."},
    {23068, u"Could not connect to Nimbara.\nVerify that the network is still accessible."},
    {23069, u"Could not connect to Nimbara.\nVerify that you are connected to the Wi-Fi/LAN and "
            u"that there's access to the internet."},
    {23070, u"Could not connect to Nimbara.\nVerify that you are connected to the Wi-Fi/LAN and "
            u"that there's access to the internet. Verify also that access to the internet is not "
            u"blocked by a firewall or proxy."},
    {23071, u"Could not connect to Nimbara.\nVerify that you are connected to the Wi-Fi/LAN and "
            u"that there's access to the internet. Verify also that the root certificates aren't "
            u"expired and that the date on your PC/device is correct."},
};

constexpr ResString kGerman[] = {
    {20095, u"Die Konfigurationsdaten wurden von einem anderen Benutzer ge\u00e4ndert. M\u00f6chten "
            u"Sie den Dialog aktualisieren?"},
    {20383, u"Aktualisierungsanfrage"},
};

constexpr GroupTables kTables[] = {
    {1033, kEnglish, {}, {}},
    {1031, kGerman, {}, {}},
};

}  // namespace

std::span<const GroupTables> BasesTables() { return kTables; }

}  // namespace guest_res

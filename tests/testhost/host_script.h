#pragma once
// The test Host's script: one step per line.
//
//   role host|gateway|csserver|files [attribute=N]   the part played. gateway and csserver play
//                                      the gateway's or connection server's login on the
//                                      first call and the Host after a "call" line (which
//                                      they must have); gateway's station answers name
//                                      finds with attribute N (default 1, "gateway found";
//                                      4 "busy", anything else "not a gateway")
//                                      files serves file transfers (serve files) and takes
//                                      no call of its own
//   listen tcp|udp ADDRESS:PORT [peer=ADDRESS]   the line to listen on (port 0: a free one)
//   listen socket FD [datagram]        the transport's test line on a descriptor the test
//                                      handed over (its far end can record every byte);
//                                      a byte stream unless "datagram" is given
//   name KIND NAME                     the station name the Guest calls
//   name none                          no name is registered (a name search finds nothing);
//                                      when no call comes the script has run to its end
//   secret @NAME VALUE                 a secret; steps name it, the transcript never shows it
//   expect RECORD [FIELD=VALUE]...     a Guest record, with field checks
//   send RECORD [FIELD=VALUE]...       a Host record
//   act hangup|drop|stall|wait [ms=N]  something done to the call
//   set KNOB [FIELD=VALUE]...          a knob for the steps after it
//   serve files knobs=PATH ms=N        the file-transfer role (files/files_role.h): journal,
//                                      volume, program seam and control socket in the Host's
//                                      root, knobs from PATH (a bad file: exit 2); serves
//                                      until the control socket's end or N ms (default
//                                      the time-out)
//                                      In role host it serves beside the call, which
//                                      stays up (records are not read meanwhile)
//   call                               the next call on the same line: the last call is
//                                      over (hung up here if the script left it up), and
//                                      its mask, feature words and login checks go with it
//
// Records and knobs (numbers decimal or 0x hexadecimal; a field left out is not checked, or
// takes the default of the interop constants):
//
//   expect dispatch code= type=          the Guest's 35-byte dispatch record (plain)
//   expect guestinit name= recvsize= type= build= flags= flagsex= flagsex2=
//   expect crypt keyed= level=           the call's key state (key bound, send level)
//   expect sessionflag flag=             (14, 1, flag, 0)
//   expect disconnect                    0C 00
//   expect hangup                        the Guest ends the call
//
//   Login records, unmasked with the init info's mask and compared field by field (a secret
//   field says only "matched" or "mismatched"):
//   expect checkpw password= code=       CheckPwCmd 0x07 (long or short form as the init
//                                        info says)
//   expect login id= password= code=     LoginCmd 0x12 (the ID as it travels, upper-cased)
//   expect packedlogin id= password= newpassword=   0x17 with one length byte: the packed
//                                        Guest ID record; the three texts are compared
//                                        upper-cased (the Guest must upper-case them)
//   expect ntonestep user= domain= password= code=  LoginNtOneStepCmd 0x43
//   expect ntlm user= domain= password= code=       the whole security-package exchange:
//                                        0x41 with 0x42 (context 0, negotiate) in one frame,
//                                        the Host's 0x40 255 with the challenge, the Guest's
//                                        0x42 (context 1 or 2) until the NTLM acceptor decides;
//                                        it really checks the answer against user, domain
//                                        (else the Guest's) and password, so a wrong password
//                                        is a mismatch. The answer is the next step (send
//                                        ntanswer)
//   expect ldap user= password= server=  LoginLdapCmd 0x47
//   expect packedldap user= password= server=   0x17 n n: the packed directory record
//   expect rsa user= passcode= password= newpassword=   0x17 n n: the packed RSA record
//   expect rsapin pin=                   0x17 n n: the packed RSA PIN record
//   expect nac secret= ticket= [noproof] LoginNACAuthSecretCmd 0x5F. secret= (64 bytes, or 128
//                                        hexadecimal digits) checks the proof: HMAC-SHA-512
//                                        keyed with it over bytes 0-63 of this end's crypto
//                                        status of the call; noproof wants none
//   expect ticket ticket= mode=          the connection server's ticket 0x50 (UTF-16 on the
//                                        line, compared as UTF-8)
//   A login record that does not match ends the script (exit 1) - unless the next step that
//   is not a "set" is an answer with wrong=R: then the transcript says "mismatched ..., the
//   answer says so", that answer sends R in place of its result, and the script goes on.
//
//   send dispatch answer= version= name= short   mode 6 stacks the streams
//   send initinfo features= ex= ex2= ex3= mask=random|fixed|zero version= iface= build=
//                 hosttype= hosterror= maxpacket= computer= hostname= error= flags2fa=
//                 len2fa= cut=N varlen=V bits=disagree monitors=N primary=P nacdomain=
//                 nacurl= nachostid=   the hosted service's domain, its address, this Host's id
//   Answers (wrong=R: see above; after a wrong two-factor code the result is 1):
//   send pwanswer result= msg=ID,TEXT,ARG... wrong=   0x0A, with the "b" extension when msg=
//   send loginanswer result= features= ex= msg= wrong=   0x12 (features and ex default to the
//                                        init info's: they replace them in the Guest)
//   send ntanswer result= context= msg= wrong=   0x40 (context: the Guest's last one)
//   send kssanswer result= wrong=        0x1C, 51 bytes (the security server)
//   send kssloginanswer result= wrong=   0x49, 50 bytes (the security-server login)
//   send rsaanswer result= mode= min= max= nonnumeric= pin= wrong=   0x1F, 50 bytes; a PIN
//                                        request (0x34, 0x35) carries mode, lengths, letters
//                                        allowed and a suggested PIN (8 characters at most)
//   send ldapanswer result= status= wrong=   0x46: result and the 32-bit directory status
//   send then kss|rsa|ldap               the next step of the login: 1C FF, 1F FF or 49 FF
//   send newpassword [rejected]          49 64 (enter a new password), or 1C 5F (rejected)
//   send confirm answer=R delay=MS       confirm access 0x11 R after MS ms
//   send csanswer result=                the connection server's answer 0x4E, 2085 bytes,
//                                        the 32-bit result at 5
//   send unsolicited result=             a password answer 0x0A that no login asked for
//   send end                             0x10 with value 8
//   send frame size=N                    a frame announcing N bytes, and its body
//   send unknown code=C                  a command the Guest does not know
//   act hangup | drop | stall | wait ms=N
//
//   Remote control (input/guest_input_checker.h checks what the Guest sends):
//   expect rcinput records=N until=C ms=MS keys=HEX held=0|1 locks=F local
//                                        reads Guest records and checks each (the walk,
//                                        the scramble, keys, mouse, control records) until
//                                        N records came, a record held command C, or no
//                                        record came for MS ms (one of the three is
//                                        needed); keys= are key bytes the Guest must
//                                        send (hexadecimal, as typed), held=0 wants
//                                        nothing held afterwards, locks= the model's lock
//                                        flags; local: local mouse mode (taken from the
//                                        call's first rcinput or rccontrol step, which
//                                        makes the checker; it lives for the call).
//                                        Afterwards the call's requests so far:
//                                        elevations=N elevation requests, elevlogins=N
//                                        elevation logins, the last one's elevuser=
//                                        elevdomain= elevpassword=; kblock=F blank=F
//                                        marker=F the flag of the last keyboard-lock,
//                                        screen-blank or marker command; stamps=PATH
//                                        writes every key byte of the call so far with
//                                        its record's arrival (hexadecimal byte, then
//                                        steady-clock nanoseconds, a line each)
//   expect rccontrol format= colors= compress= graphics= refresh= enable= viewport= validopt=
//                    opt= mouse= reset= dib= take= guard= area= left= top= right= bottom=
//                    monitor= jpeg= level= local
//                                        reads Guest records through the same checks until
//                                        one holds a control record, and compares its
//                                        fields (format 0 to 3; area is the kind on the
//                                        wire, 3 for "present, kind 0"); skip: control
//                                        records whose fields differ are passed over
//   send lockflags value=F               command 3 (0x10 Scroll, 0x20 Num, 0x40 Caps);
//                                        the keyboard model's locks become F
//   send sessionflags flags=F            command 16 (2 chat start, 4 chat end, 8 ended)
//   send pointerpos x= y=                command 29
//   send hoststatus flags= a= b= value= request= elevation= eleverror= monitors= current=
//                   userstate= login= domain=   command 74; with a flag of 0x103
//                                        a= and b= default to the call's feature list and
//                                        ex2 (else 0); elevation= the UAC bits (its
//                                        part), monitors=N N monitors side by side (ids 1 to
//                                        N, the current one current=, default 1),
//                                        userstate=S the Host record: the user's state S
//                                        (2 logged on; 1 and 3 locked or nobody logged on) with
//                                        login name and domain
//   send blankanswer command=83|84|85 value=V   the Host's answer in the blank-screen
//                                        exchange (input/host_blank_answers.h): 83 the
//                                        monitor-driver check (1: needed), 84 the driver
//                                        installation, 85 the blank command (0 success)
//
//   Remote management inside the call (rm/rm_host_step.h: the Host's half of the bridge
//   records and a token server that lives for the call):
//   expect rm requests=N ops=S/O,... fail=S/O/C   N further request tokens answered, ops=
//                                        their snap-ins and operations in order; fail= a
//                                        Host error code for S/O from this step on
//   expect rm hangup=1 stops=N           serves the bridge until the Guest ends the call;
//                                        stops= the stop records the call must have brought
//
//   Bitmap-mode screens (screen/bitmap_encoder.h packs them; save=PATH writes the screen the
//   Guest must then show as a binary PPM, for JPEG blocks the Host's own decode of them;
//   truth=PATH the framebuffer itself, for the PSNR of lossy blocks):
//   send screen scene= seed= width= height= bits= block= compress= jpeg= enhanced=
//               cachemode= cachesize= strict= enh2= deltas= subsample= save=
//                                        draws the scene's first frame and sends the
//                                        opening commands (20, 19, 25, 21, 19, 22 at 8 bits
//                                        or fewer) and every block. Defaults: scene
//                                        desktop, seed 1, the init info's screen size,
//                                        32 bits, blocks of 64, compress 3, the JPEG
//                                        level of the Guest's last control record (an
//                                        `expect rccontrol` before; else none),
//                                        enhanced as the Host's ex2 bit 13 says; the cache
//                                        mode, size and strictness as the Guest derives them from the
//                                        init info's feature words and cache offer and the
//                                        Guest init's bytes 91 and 92 (the fields override
//                                        them), enh2=1 when both sides agreed enhanced
//                                        mode 2, deltas=0 for no code-100 differences,
//                                        subsample=1 to 3 for blocks sent at a half to a
//                                        quarter of their size (enhanced mode 2, 8 bits
//                                        or more, no JPEG)
//   send screenframes frames=N save=     draws the scene's next N frames, each sent as the
//                                        blocks that changed
//   send screenrefresh save= restart=1   sends every block whole (no reference, no
//                                        difference); restart=1 sends the opening
//                                        commands first (the screen as after `send
//                                        screen`, which a bad header or level needs)
//   send screenstream frames=N every=MS   a screen that keeps moving: the scene's next frame
//                                        every MS ms (default 100), its changed blocks at
//                                        once, the scene starting over at its end; frames=0
//                                        (the default) goes on until the Guest ends the
//                                        call, which ends the step (and matches a later
//                                        expect hangup). Guest records are passed over
//   send pointershape size=N bits=1|32 rgb=0xRRGGBB
//                                        command 24: a ring of N by N pixels (default 32,
//                                        monochrome) packed on the screen's work state B
//   send screenknob kind=K code=C save= spoiled=PATH
//                                        a knob for the error paths (screen/screen_knobs.h):
//                                        paints a few blocks and sends them in records
//                                        spoiled as kind K says (truncate, length, code100,
//                                        zero, unknown, skipped, beyond, header, level,
//                                        early, cache, packed, palette, pointer, deflate,
//                                        end); save= is the screen the Guest must show but
//                                        for the spoiled blocks, which spoiled= lists
//                                        ("columns rows block-width block-height" and the
//                                        block numbers on the next line). kind=early goes
//                                        before any `send screen`
//   send screeninterject code=19|25 frames=N inside=0|1 mode=M save=
//                                        the scene's next N frames with command 19 (work
//                                        state B restarts) or 25 (mode M, else drawing
//                                        commands and back) before each frame or, with
//                                        inside=1, between its blocks
//   (set timeout ms=N before the first expect, send or act also bounds the wait for the
//   first call: three times N)
//   set timeout ms=N | hangup step=S | drop step=S | stall step=S | delay step=S ms=MS |
//       linger | minchoice choice=C | kex choices=MASK | kex off | compress level=L
//   set twofactor code=@C len=N [flags=F]   the init infos after it announce the two-factor
//                                        code (second extended list bit 30, flags2fa F
//                                        (default 1), codeLength2fa N); every password,
//                                        Guest ID and Windows login read after it must
//                                        carry @C, and the answer to one that does not is 1
//   set ntlm any                         the NTLM acceptor takes any answer (no check)
//   set ntlm loop                        the Guest's last NTLM token is answered with 255
//                                        and a challenge again; the Host then only waits
//                                        until the Guest ends the call
//   set confirm answer=R delay=MS        the init infos after it ask for confirm access
//                                        (feature list bit 10); every successful answer
//                                        (result 0) is followed, MS ms later, by 0x11 R -
//                                        except the first success after a next step (send
//                                        then, or an answer with result 0xFF), which only
//                                        authenticates
//   set listen none                      the line opens (READY) but takes no call; the Host
//                                        waits "timeout" ms and ends
//
// Steps are numbered from 1 over every line that is not blank or a comment; "step=S" knobs
// act in place of (hangup, drop, stall) or before (delay) step S. The transcript's "STEP 0
// call" line is the first call; a "call" line is a step of its own.
// Fields are FIELD=VALUE words without blanks ('_' stands for a blank in message texts); a
// login's code= is a text (a secret, mostly), every other field listed with a number is one.
// Blank lines and lines starting with '#' are skipped. Every word, record, knob and field
// is checked when the script is read, so a typing error fails before anything runs.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace pgr_testhost {

struct Step {
  std::size_t line = 0;             // in the script file, from 1
  std::string verb;                 // role, listen, name, secret, expect, send, act, set
  std::string object;               // the record, act or knob
  std::vector<std::string> words;   // plain words after the object
  std::map<std::string, std::string> fields;
  std::string text;                 // the line as written (secrets never printed from it)
  bool Has(const std::string& key) const { return fields.count(key) != 0; }
  std::string Get(const std::string& key, const std::string& fallback = {}) const {
    auto it = fields.find(key);
    return it == fields.end() ? fallback : it->second;
  }
};

struct Script {
  std::vector<Step> steps;
  std::map<std::string, std::string> secrets;  // "@pw1" -> value
};

// Reads a script; false with `error` naming the line and what is wrong.
bool ParseScript(const std::string& text, Script* script, std::string* error);

// Numbers in decimal or 0x hexadecimal; false for anything else or a value above `max`.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long* value);

}  // namespace pgr_testhost

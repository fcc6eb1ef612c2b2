#!/usr/bin/env python3
"""Whether a provisioning profile fits the agent the build signs.

    profile_fits.py PROFILE_PLIST --team TEAM --bundle-id ID [--group GROUP]
                    [--certificate-sha1 HASH] [--archive-style STYLE]

PROFILE_PLIST is the property list inside the profile (its CMS envelope
already removed: `security cms -D` on macOS, `openssl cms -verify` elsewhere).
Prints one line for each mismatch and exits 1, or exits 0 when it fits:
its team is TEAM; its application identifier covers TEAM.ID (an identifier
ending in "*" covers every one it is a prefix of, as Apple's wildcard App IDs
do); GROUP, when given, is among its application groups; it has not
expired; and, when HASH is given (Xcode's EXPANDED_CODE_SIGN_IDENTITY, the
signing certificate's SHA-1), that certificate is among its certificates;
when it is not, STYLE (Xcode's CODE_SIGN_STYLE, given for an Archive) says
what to do about it.
"""
import argparse
import datetime
import hashlib
import plistlib
import sys


def covers(pattern, identifier):
    if pattern.endswith("*"):
        return identifier.startswith(pattern[:-1])
    return pattern == identifier


# What to do when the profile does not list the signing certificate: it
# depends on what is being built, and at Archive on the signing style.
CERTIFICATE_ADVICE = {
    "": "a development profile for a Debug build, a Developer ID profile "
        "for Release and Archive",
    "Automatic": "this Archive uses automatic signing, which signs the "
        "archive with your development certificate and re-signs at export: "
        "give every configuration the agent's development profile, and name "
        "the agent's identifier with its Developer ID profile in the export "
        "options (provisioningProfiles)",
    "Manual": "this Archive uses manual signing, which signs with the "
        "identity you chose: give Release the agent's Developer ID profile "
        "made for that Developer ID Application certificate",
}


def mismatches(profile, team, bundle_id, group, certificate, archive_style=""):
    found = []
    teams = profile.get("TeamIdentifier") or []
    if team not in teams:
        found.append("its team is %s, not the build's team %s"
                     % (", ".join(teams) or "missing", team))
    entitlements = profile.get("Entitlements") or {}
    app_id = entitlements.get("com.apple.application-identifier") or \
        entitlements.get("application-identifier") or ""
    wanted = "%s.%s" % (team, bundle_id)
    if not covers(app_id, wanted):
        found.append("its application identifier %s does not cover the "
                     "agent's %s" % (app_id or "(none)", wanted))
    if group:
        groups = entitlements.get("com.apple.security.application-groups") \
            or []
        if not any(covers(g, group) for g in groups):
            found.append("its application groups (%s) do not include %s"
                         % (", ".join(groups) or "none", group))
    expires = profile.get("ExpirationDate")
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    if not isinstance(expires, datetime.datetime) or expires <= now:
        found.append("it expired on %s" % expires)
    if certificate:
        hashes = {hashlib.sha1(bytes(der)).hexdigest().upper()
                  for der in profile.get("DeveloperCertificates") or []}
        if certificate.upper() not in hashes:
            found.append("its certificates do not include the one the build "
                         "signs with (SHA-1 %s): %s"
                         % (certificate.upper(),
                            CERTIFICATE_ADVICE.get(archive_style,
                                                   CERTIFICATE_ADVICE[""])))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("plist")
    parser.add_argument("--team", required=True)
    parser.add_argument("--bundle-id", required=True)
    parser.add_argument("--group", default="")
    parser.add_argument("--certificate-sha1", default="")
    parser.add_argument("--archive-style", default="",
                        help="CODE_SIGN_STYLE when the build is an Archive")
    args = parser.parse_args()
    try:
        with open(args.plist, "rb") as handle:
            profile = plistlib.load(handle)
    except Exception as error:  # any unreadable property list
        print("it holds no property list that can be read (%s)" % error)
        return 1
    if not isinstance(profile, dict):
        print("it holds no dictionary")
        return 1
    found = mismatches(profile, args.team, args.bundle_id, args.group,
                       args.certificate_sha1, args.archive_style)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

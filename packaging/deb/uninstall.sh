#!/usr/bin/env bash
# The console's "Uninstall Service" for the package: keeps the service from
# starting at boot and stops it. The unit itself goes with "dpkg -r talvero".
set -euo pipefail
systemctl disable TalveroService.service
if [ -d /run/systemd/system ]; then
  systemctl stop TalveroService.service
fi

#!/usr/bin/env bash
# The console's "Install Service" for the package: the unit is the package's
# own (/lib/systemd/system/TalveroService.service, home /var/lib/talvero), so
# installing it means enabling it again. The console's arguments do not apply.
set -euo pipefail
systemctl enable TalveroService.service

#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Host packages for the lab (Debian 12), about 70 s on a fresh machine.
# linux-image-amd64 provides the guest's kernel and /lib/modules; the guest
# runs this host's own hwinfo, blkid and smartctl (and sg3-utils' sg_start and
# sg_turs, which stop a disk and ask it whether it is ready), so they are
# installed here.
# The lock timeout lets the lab wait for another apt-get run to finish.
set -e
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
  qemu-system-x86 qemu-system-data seabios ipxe-qemu linux-image-amd64 \
  busybox-static cpio hwinfo smartmontools util-linux fdisk gdisk e2fsprogs \
  sg3-utils udev kmod bc python3 coreutils procps nlohmann-json3-dev

# Render endpoints as Windows stores them under MMDevices, for the checks of velomar.exe:
#   plain      active, a description and an adapter name, no effects of its own (no FxProperties)
#   vendor     active, a maker's stream effect, a composite list, its processing modes and a mode
#              effect that must stay as it is
#   disabled   active, a maker's stream effect with enhancements switched off
#   gone       not present
# and, with seed_endpoints laptop, endpoints as laptops carry them:
#   inbox      Windows' own pre-mix and post-mix effects (LFX/GFX: Loudness Equalization, Room
#              Correction) and nothing else
#   offload    a maker's stream effect without a composite list, with offloaded stream and mode
#              effects that must stay as they are
#   w11        a Windows 11 set of composite lists only, named "Kopfhörer" by a German driver
# Sourced after lib.sh; seed_endpoints imports them into the stage's prefix.

render_key='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render'
plain_endpoint='{5a1c1b52-8d3e-4a49-9a7f-1c2d3e4f5a61}'
vendor_endpoint='{6b2d2c63-9e4f-4b5a-8b80-2d3e4f5a6b72}'
disabled_endpoint='{7c3e3d74-af50-4c6b-9c91-3e4f5a6b7c83}'
gone_endpoint='{8d4f4e85-b061-4d7c-8da2-4f5a6b7c8d94}'
inbox_endpoint='{9e5a5f96-c172-4e8d-9eb3-5a6b7c8d9ea5}'
offload_endpoint='{af6b6a07-d283-4f9e-8fc4-6b7c8d9eafb6}'
w11_endpoint='{b07c7b18-e394-4a0f-90d5-7c8d9eafb0c7}'
inbox_lfx='{62dc1a93-ae24-464c-a43e-452f824c4250}'
inbox_gfx='{637c490d-eee3-4c0a-973f-371958802da2}'
offload_sfx='{3c4d5e6f-7081-4293-a4b5-c6d7e8f90a1b}'
w11_sfx='{4d5e6f70-8192-43a4-b5c6-d7e8f90a1b2c}'
w11_mfx='{5e6f7081-92a3-44b5-86d7-e8f90a1b2c3d}'
w11_efx='{6f708192-a3b4-45c6-97e8-f90a1b2c3d4e}'
pkey_lfx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},1'
pkey_gfx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2'
pkey_offload_sfx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},11'
pkey_offload_mfx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},12'
pkey_composite_mfx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},14'
pkey_composite_efx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},15'
vendor_sfx='{0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9}'
vendor_second_sfx='{1b2c3d4e-5f60-4172-8384-a5b6c7d8e9fa}'
vendor_mfx='{2c3d4e5f-6071-4283-9495-b6c7d8e9fa0b}'
default_mode='{C18E2F7E-933D-4965-B7D1-1EEF228D2AF3}'
movie_mode='{B26FEB0D-EC94-477C-9494-D1AB8E753F6E}'
velomar_clsid='{3F8B1D64-52A7-4C19-9E06-B7D2A5C4E813}'
pkey_sfx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},5'
pkey_mfx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},6'
pkey_composite_sfx='{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},13'
pkey_sfx_modes='{d3993a3f-99c2-4402-b5ec-a92a0367664b},5'
pkey_disable_sysfx='{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},5'
pkey_device_desc='{a45c254e-df1c-4efd-8020-67d146a850e0},2'
pkey_friendly_name='{a45c254e-df1c-4efd-8020-67d146a850e0},14'
pkey_interface_name='{026e516e-b814-414b-83cd-856d6fef4822},2'
stored_adapter_name='{b3f8fa53-0004-438e-9003-51a46e139bfc},6'

# A REG_MULTI_SZ as .reg files write it: hex(7): and the UTF-16LE bytes, each string and the list
# ended by a NUL.
multi_sz() {
    local bytes
    bytes=$({ printf '%s\0' "$@"; printf '\0'; } | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 |
        tr -s ' \n' ',,' | sed 's/^,//; s/,$//')
    echo "hex(7):$bytes"
}

endpoint_reg() {
    cat <<REG
Windows Registry Editor Version 5.00

[$render_key\\$plain_endpoint]
"DeviceState"=dword:00000001

[$render_key\\$plain_endpoint\\Properties]
"$pkey_device_desc"="Speakers"
"$stored_adapter_name"="High Definition Audio Device"

[$render_key\\$vendor_endpoint]
"DeviceState"=dword:00000001

[$render_key\\$vendor_endpoint\\Properties]
"$pkey_device_desc"="Headphones"
"$pkey_interface_name"="Vendor USB Audio"

[$render_key\\$vendor_endpoint\\FxProperties]
"$pkey_sfx"="$vendor_sfx"
"$pkey_mfx"="$vendor_mfx"
"$pkey_composite_sfx"=$(multi_sz "$vendor_sfx" "$vendor_second_sfx")
"$pkey_sfx_modes"=$(multi_sz "$default_mode" "$movie_mode")

[$render_key\\$disabled_endpoint]
"DeviceState"=dword:00000001

[$render_key\\$disabled_endpoint\\Properties]
"$pkey_friendly_name"="Speakers (Laptop Audio)"
"$pkey_device_desc"="Speakers"

[$render_key\\$disabled_endpoint\\FxProperties]
"$pkey_sfx"="$vendor_sfx"
"$pkey_disable_sysfx"=dword:00000001

[$render_key\\$gone_endpoint]
"DeviceState"=dword:00000004

[$render_key\\$gone_endpoint\\Properties]
"$pkey_device_desc"="Old HDMI Output"
REG
}

laptop_endpoint_reg() {
    cat <<REG

[$render_key\\$inbox_endpoint]
"DeviceState"=dword:00000001

[$render_key\\$inbox_endpoint\\Properties]
"$pkey_device_desc"="Speakers"
"$pkey_interface_name"="Realtek(R) Audio"

[$render_key\\$inbox_endpoint\\FxProperties]
"$pkey_lfx"="$inbox_lfx"
"$pkey_gfx"="$inbox_gfx"

[$render_key\\$offload_endpoint]
"DeviceState"=dword:00000001

[$render_key\\$offload_endpoint\\Properties]
"$pkey_device_desc"="Speakers"
"$pkey_interface_name"="Intel(R) Smart Sound Technology"

[$render_key\\$offload_endpoint\\FxProperties]
"$pkey_sfx"="$offload_sfx"
"$pkey_offload_sfx"="$offload_sfx"
"$pkey_offload_mfx"="$vendor_mfx"

[$render_key\\$w11_endpoint]
"DeviceState"=dword:00000001

[$render_key\\$w11_endpoint\\Properties]
"$pkey_device_desc"="Kopfhörer"
"$pkey_interface_name"="USB-Audio"

[$render_key\\$w11_endpoint\\FxProperties]
"$pkey_composite_sfx"=$(multi_sz "$w11_sfx")
"$pkey_composite_mfx"=$(multi_sz "$w11_mfx")
"$pkey_composite_efx"=$(multi_sz "$w11_efx")
"$pkey_sfx_modes"=$(multi_sz "$default_mode")
REG
}

# seed_endpoints [laptop]: the endpoints above, with laptop also the laptops' shapes.
seed_endpoints() {
    local file="$VELOMAR_WORK/endpoints.reg"
    # As regedit writes them: UTF-16LE with a byte-order mark, so that hex(7) reads as UTF-16.
    {
        printf '\xff\xfe'
        { endpoint_reg; [ "${1:-}" = laptop ] && laptop_endpoint_reg; } | sed 's/$/\r/' |
            iconv -f UTF-8 -t UTF-16LE
    } >"$file"
    run_wine reg delete "$render_key" /f >/dev/null 2>&1
    run_wine reg import "$(windows_path "$file")"
}

# The MMDevices tree as reg export writes it: the bytes attach and detach must leave unchanged.
export_endpoints() {
    local file="$VELOMAR_WORK/export-$1.reg"
    rm -f "$file"
    run_wine reg export "$render_key" "$(windows_path "$file")" /y >/dev/null && cat "$file"
}

# Sums the calls made to functions whose name contains NAME in a callgrind
# profile: "cfn=(id) name" names an id once, later arcs give only
# "cfn=(id)", and the "calls=N ..." line after each arc counts its calls.
#   awk -v NAME='PollLink()' -f callgrind_calls.awk callgrind.out
/^c?fn=\(/ {
    id = $1
    sub(/^c?fn=/, "", id)
    if (NF > 1) {
        name = $0
        sub(/^[^ ]* /, "", name)
        names[id] = name
    }
    if ($0 ~ /^cfn=/) pending = index(names[id], NAME) > 0
    next
}
/^calls=/ {
    if (pending) {
        split($1, count, "=")
        total += count[2]
    }
    pending = 0
    next
}
END { print total + 0 }

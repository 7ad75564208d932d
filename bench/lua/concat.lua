-- 3e5 string concatenations, as bench/VM_bench.cpp runs it.
local s = ""
local i = 0
while i < 300000 do
  s = s .. "x"
  i = i + 1
end
print(#s)
